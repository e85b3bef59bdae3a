// How packets are handed to the mailer: what announces a new packet, when a
// packet already in the data directory still waits to be sent, and what a
// data directory must satisfy for the mailer to take packets from it.
//
// The one convention today is the file-attach netmail: a *.MSG stored
// message in the netmail directory whose subject names the packet, packed
// by the mailer's tosser. Another (a flow file written into a mailer's
// outbound for nodes that run only the mailer, say) is one more
// implementation, chosen in MailerFor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/node_list.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "transport/mailer_site.h"
#include "transport/packet_name.h"

namespace tarnwick::transport {

// What a packet already in the data directory is to the mailer.
enum class PacketWait {
  kStale,           // not waiting (sent, or never announced): replaced by a new one
  kForDestination,  // waits to go to the address asked about: may take more records
  kForAnother,      // waits to go to another address: left alone, another name is used
};

class MailerConvention {
 public:
  virtual ~MailerConvention() = default;

  // Refuses a data directory (RunPaths::dataDir) the mailer cannot take
  // packets from; the error names the directory. Nothing is opened.
  virtual platform::Status CheckDataDirectory(platform::FileSystem& fs, std::string_view dataDir) const = 0;

  // Whether the packet open as `packet`, `length` bytes long, still waits
  // for the mailer, and for which address. One waiting for `destination`
  // (DestinationAddress) may take new records and needs no second
  // announcement; one waiting for another address (one node number in two
  // nets, the counter wrapped onto it) is never touched; one that does not
  // wait is stale and is replaced.
  virtual platform::Result<PacketWait> IsWaiting(const MailerSite& site, platform::File& packet, std::uint64_t length,
                                                 std::string_view destination) const = 0;

  // Hands the new packet at `packetPath` to the mailer (see
  // WriteAttachNetmail for the arguments) and says what it wrote.
  virtual platform::Result<Announcement> Announce(const MailerSite& site, NetmailNumbering numbering,
                                                  std::string_view packetPath, std::int16_t packetNode,
                                                  const config::NodeEntry* destination, Flush flush,
                                                  std::string_view packetHostPath) const = 0;
};

// The file-attach netmail of netmail_writer.
class AttachNetmailConvention : public MailerConvention {
 public:
  // The subject rules of a file-attach netmail, for whatever judges a path
  // before a run meets it (the setup, tarnwickctl check) as well as for the
  // convention itself.
  //
  // Whether the tosser would split a subject naming a file under `hostPath`:
  // it splits a subject at every blank and comma.
  static bool SplitsSubject(std::string_view hostPath);
  // Whether `subject` fits the kSubjectSize bytes of the netmail's subject
  // field whole: a cut path names no file, and the attach is dropped.
  static bool FitsSubject(std::string_view subject);
  // The longest data directory (as a host path) whose packets' paths fit:
  // a '/' and a packet name follow it in the subject.
  static constexpr std::size_t kLongestDataDirectory = kSubjectSize - 1 - kPacketNameLength;

  // A host path holding a blank or a comma (the tosser splits the subject
  // there), or one too long for a packet path to fit the 72-byte subject.
  platform::Status CheckDataDirectory(platform::FileSystem& fs, std::string_view dataDir) const override;
  // Not empty, and an unsent netmail this node wrote names it
  // (FindUnsentNetmailFor), to which address.
  platform::Result<PacketWait> IsWaiting(const MailerSite& site, platform::File& packet, std::uint64_t length,
                                         std::string_view destination) const override;
  // WriteAttachNetmail.
  platform::Result<Announcement> Announce(const MailerSite& site, NetmailNumbering numbering,
                                          std::string_view packetPath, std::int16_t packetNode,
                                          const config::NodeEntry* destination, Flush flush,
                                          std::string_view packetHostPath) const override;
};

// The convention this node's configuration uses.
const MailerConvention& MailerFor(const MailerIdentity& identity);

}  // namespace tarnwick::transport
