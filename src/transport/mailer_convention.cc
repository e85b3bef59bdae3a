/*
 * Judges data directories and waiting packets by the subject a netmail would carry for them, and
 * leaves the writing and searching of netmails to netmail_writer. Checking, searching and
 * announcing all build that subject through SubjectFor, so that they speak of the same text.
 */
#include "transport/mailer_convention.h"

#include <string>

#include "transport/netmail_writer.h"
#include "transport/packet_name.h"

namespace tarnwick::transport {

bool AttachNetmailConvention::SplitsSubject(std::string_view hostPath) {
  return hostPath.find_first_of(" ,") != std::string_view::npos;
}

bool AttachNetmailConvention::FitsSubject(std::string_view subject) { return subject.size() <= kSubjectSize; }

platform::Status AttachNetmailConvention::CheckDataDirectory(platform::FileSystem& fs, std::string_view dataDir) const {
  // No packet needs to exist: a path made with the longest packet name stands for them all, so a
  // directory that passes has room for any of them.
  const std::string sample = platform::JoinDosPath(dataDir, kLongestPacketName);
  TW_ASSIGN_OR_RETURN(std::string subject, PacketSubject(fs, sample));
  // Cuts the sample name off the resolved path again, which relies on that name being
  // kPacketNameLength characters long. The '/' left at the end goes too, except where the
  // directory is "/" itself.
  std::string directory = subject.substr(0, subject.size() - kPacketNameLength);
  if (!directory.empty() && directory.back() == '/' && directory.size() > 1) directory.pop_back();
  if (SplitsSubject(directory)) {
    return platform::Status::Error("use data directory", directory,
                                   "the path holds a blank or a comma, where the mailer splits "
                                   "a netmail subject");
  }
  if (!FitsSubject(subject)) {
    return platform::Status::Error("use data directory", directory,
                                   "a packet path there is longer than the 72 bytes of a "
                                   "netmail subject");
  }
  return platform::Status::Ok();
}

// Netmails are matched by their exact subject, so the packet's host path must give the same text
// here as it did when it was announced.
platform::Result<PacketWait> AttachNetmailConvention::IsWaiting(const MailerSite& site, platform::File& packet,
                                                                std::uint64_t length,
                                                                std::string_view destination) const {
  // The subject a netmail for this very file would carry. An empty packet
  // holds nothing of anybody's: replaced, unless another node's netmail
  // still names it.
  TW_ASSIGN_OR_RETURN(const UnsentNetmail unsent,
                      FindUnsentNetmailFor(site, SubjectFor(packet.hostPath()), destination));
  if (unsent == UnsentNetmail::kToAnother) return PacketWait::kForAnother;
  if (length == 0 || unsent == UnsentNetmail::kNone) return PacketWait::kStale;
  return PacketWait::kForDestination;
}

platform::Result<Announcement> AttachNetmailConvention::Announce(const MailerSite& site, NetmailNumbering numbering,
                                                                 std::string_view packetPath, std::int16_t packetNode,
                                                                 const config::NodeEntry* destination, Flush flush,
                                                                 std::string_view packetHostPath) const {
  return WriteAttachNetmail(site, numbering, packetPath, packetNode, destination, flush, packetHostPath);
}

const MailerConvention& MailerFor(const MailerIdentity&) {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const AttachNetmailConvention attachNetmail;
  return attachNetmail;
}

}  // namespace tarnwick::transport
