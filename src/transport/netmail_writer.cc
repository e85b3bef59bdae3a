#include "transport/netmail_writer.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/file_system.h"
#include "transport/mailer_convention.h"

namespace tarnwick::transport {
namespace {

constexpr char kFromUserName[] = "VELDRIS IBBS";
constexpr char kToUserName[] = "Veldris";
constexpr char kTearLine[] = "TID: TARNWICK 200";
constexpr char kMonthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A NUL-padded text field: the field starts as NUL bytes and the text is
// written over its beginning, cut at the width.
template <std::size_t N>
platform::FixedText<N> NulPadded(std::string_view text) {
  platform::FixedText<N> field{};
  std::copy_n(text.begin(), std::min(N, text.size()), field.begin());
  return field;
}

std::string TwoDigits(int value) {
  std::string text = std::to_string(value % 100);
  return text.size() < 2 ? "0" + text : text;
}

void AppendKludge(std::string& body, std::string_view line) {
  body += '\x01';
  body += line;
  // LF before CR: the order the network's messages have always carried.
  body += "\n\r";
}

// The working file a message is written in before it gets its number, held
// locked while in use: another installation that shares the netmail
// directory waits for it, and one that was killed left only this name.
// The mailer looks at *.MSG files only. Three letters at most, so that the
// name is looked up by its few spellings and not in a listing of a netmail
// directory that holds a thousand messages. In lower case, as it is created,
// so that finding it again takes one look.
constexpr char kWorkingMessageName[] = "~msg.$$$";

// Opens the working file, locked, and still under its name: a run that
// waited for another's lock finds the file it opened renamed away.
platform::Result<std::unique_ptr<platform::File>> OpenWorkingMessage(platform::FileSystem& fs,
                                                                     const std::string& path) {
  // Each turn is another run's whole message; a file system that cannot
  // tell what a name holds would never let one through.
  constexpr int kMostTurns = 1000;
  for (int turn = 0; turn < kMostTurns; ++turn) {
    TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file, fs.Open(path, platform::Sharing::kDenyNone));
    TW_RETURN_IF_ERROR(file->Lock());
    TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> named, file->LengthWhileNamed());
    if (named) return file;
    TW_RETURN_IF_ERROR(file->Close());
  }
  return platform::Status::Error("write netmail", path, "the working file keeps changing under its name");
}

// Gives a message written whole the next free number above `number`, by
// `place` (which fails with EEXIST, changing nothing, where the number is
// taken). Returns the message file's name; `number` becomes its number.
platform::Result<std::string> NumberMessage(const std::string& netmailDir, std::int32_t& number,
                                            const std::function<platform::Status(const std::string&)>& place) {
  for (std::int32_t next = number;;) {
    // A message file name holds at most eight digits: a number beyond them
    // names no DOS file, and no later scan would see the message.
    if (next >= kLargestMessageNumber) {
      return platform::Status::Error("write netmail", netmailDir,
                                     "no message number is left below 100000000; renumber the messages");
    }
    ++next;
    std::string fileName = std::to_string(next) + ".MSG";
    platform::Status placed = place(platform::JoinDosPath(netmailDir, fileName));
    if (placed.ok()) {
      number = next;
      return fileName;
    }
    if (placed.errorNumber() != EEXIST) return placed;
  }
}

// Writes `message` whole, then gives it the next free number above
// `number`, so that the mailer never finds a message
// cut short (a run killed half-way leaves no <n>.MSG) and no file at a
// number is ever replaced: a message that came in since the scan, a
// directory, a symbolic link or a pipe at that number counts as taken.
// Returns the message file's name; the current number becomes its number.
platform::Result<std::string> PlaceMessage(platform::FileSystem& fs, const std::string& netmailDir,
                                           std::int32_t& number, std::span<const std::uint8_t> message, Flush flush) {
  // A file with no name until it is whole: nothing to share with another
  // installation writing to the same directory, nothing left by a kill.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> nameless, fs.CreateNameless(netmailDir));
  if (nameless != nullptr) {
    platform::Status written = nameless->WriteAt(0, message);
    // The message is what makes the packet leave: it must survive a power
    // cut once the entries it carries are deleted from the list files.
    if (written.ok() && flush == Flush::kNow) written = nameless->Sync();
    if (!written.ok()) {
      (void)nameless->Close();
      return written;
    }
    platform::Result<std::string> placed = NumberMessage(netmailDir, number, [&](const std::string& path) {
      return fs.LinkNameless(*nameless, path, flush == Flush::kNow);
    });
    platform::Status closed = nameless->Close();
    if (placed.ok() && !closed.ok()) return closed;
    return placed;
  }

  // Where the host has no such files: under a working name, then renamed.
  const std::string workingPath = platform::JoinDosPath(netmailDir, kWorkingMessageName);
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file, OpenWorkingMessage(fs, workingPath));
  // Whatever happens, no part of a message stays behind under the working
  // name once it failed.
  auto fail = [&](platform::Status status) -> platform::Result<std::string> {
    (void)fs.Delete(workingPath);
    (void)file->Close();
    return status;
  };
  // What a killed run left is only ever a working copy. A new file is not
  // truncated: on ext4 a truncation to nothing makes the close start writing
  // the file out, once for every message.
  platform::Result<std::uint64_t> leftover = file->Length();
  platform::Status written = leftover.ok() ? platform::Status::Ok() : leftover.status();
  if (written.ok() && *leftover > 0) written = file->Truncate(0);
  if (written.ok()) written = file->WriteAt(0, message);
  if (written.ok() && flush == Flush::kNow) written = file->Sync();
  if (!written.ok()) return fail(written);
  platform::Result<std::string> placed = NumberMessage(netmailDir, number, [&](const std::string& path) {
    return fs.RenameNoReplace(workingPath, path, flush == Flush::kNow);
  });
  if (!placed.ok()) return fail(placed.status());
  TW_RETURN_IF_ERROR(file->Close());
  return placed;
}

}  // namespace

StoredMessageHeader StoredMessageHeader::Decode(std::span<const std::uint8_t, kSize> bytes) {
  StoredMessageHeader h;
  platform::GetText(bytes, 0, h.fromUserName);
  platform::GetText(bytes, 36, h.toUserName);
  platform::GetText(bytes, 72, h.subject);
  platform::GetText(bytes, 144, h.dateTime);
  h.timesRead = platform::GetLe16s(bytes, 164);
  h.destNode = platform::GetLe16s(bytes, 166);
  h.origNode = platform::GetLe16s(bytes, 168);
  h.cost = platform::GetLe16s(bytes, 170);
  h.origNet = platform::GetLe16s(bytes, 172);
  h.destNet = platform::GetLe16s(bytes, 174);
  h.destZone = platform::GetLe16s(bytes, 176);
  h.origZone = platform::GetLe16s(bytes, 178);
  h.destPoint = platform::GetLe16s(bytes, 180);
  h.origPoint = platform::GetLe16s(bytes, 182);
  h.replyTo = platform::GetLe16s(bytes, 184);
  h.attribute = platform::GetLe16(bytes, 186);
  h.nextReply = platform::GetLe16s(bytes, 188);
  return h;
}

std::array<std::uint8_t, StoredMessageHeader::kSize> StoredMessageHeader::Encode() const {
  std::array<std::uint8_t, kSize> bytes{};
  platform::PutText(bytes, 0, fromUserName);
  platform::PutText(bytes, 36, toUserName);
  platform::PutText(bytes, 72, subject);
  platform::PutText(bytes, 144, dateTime);
  platform::PutLe16s(bytes, 164, timesRead);
  platform::PutLe16s(bytes, 166, destNode);
  platform::PutLe16s(bytes, 168, origNode);
  platform::PutLe16s(bytes, 170, cost);
  platform::PutLe16s(bytes, 172, origNet);
  platform::PutLe16s(bytes, 174, destNet);
  platform::PutLe16s(bytes, 176, destZone);
  platform::PutLe16s(bytes, 178, origZone);
  platform::PutLe16s(bytes, 180, destPoint);
  platform::PutLe16s(bytes, 182, origPoint);
  platform::PutLe16s(bytes, 184, replyTo);
  platform::PutLe16(bytes, 186, attribute);
  platform::PutLe16s(bytes, 188, nextReply);
  return bytes;
}

std::string StoredMessageHeader::SubjectText() const {
  auto end = std::find(subject.begin(), subject.end(), '\0');
  return std::string(subject.begin(), end);
}

platform::FixedText<20> MessageDateTime(const platform::LocalTime& time) {
  int month = std::clamp(time.month, 1, 12);
  std::string text =
      TwoDigits(time.day) + " " + kMonthNames[month - 1] + " " + TwoDigits(time.year) + "  " + platform::TimeText(time);
  // 19 characters; the 20th byte stays NUL.
  return NulPadded<20>(text);
}

std::uint16_t NetmailAttribute(const config::ConfigRecord& config) {
  std::uint16_t attribute = kAttributePrivate | kAttributeFileAttached | kAttributeKillSent | kAttributeLocal;
  if (config.attachFlag == config::kFlagOn) attribute |= kAttributeCrash;
  if (config.directFlag != config::kFlagOn) attribute &= static_cast<std::uint16_t>(~kAttributeKillSent);
  return attribute;
}

std::string NetmailBody(std::string_view destination, std::string_view ownAddress, bool direct) {
  std::string body;
  std::string addresses = std::string(destination) + " " + std::string(ownAddress);
  AppendKludge(body, "IBBS: " + addresses);
  AppendKludge(body, "INTL " + addresses);
  AppendKludge(body, direct ? "FLAGS KFS DIR" : "FLAGS KFS");
  AppendKludge(body, kTearLine);
  return body;
}

std::string SubjectFor(std::string_view hostPath) {
  std::string subject(hostPath);
  std::replace(subject.begin(), subject.end(), '\\', '/');
  return subject;
}

platform::Result<std::string> PacketSubject(platform::FileSystem& fs, std::string_view packetPath) {
  TW_ASSIGN_OR_RETURN(std::string hostPath, fs.Resolve(packetPath));
  return SubjectFor(hostPath);
}

namespace {

// The subject for the packet at `packetPath`, refused when it does not fit.
platform::Result<std::string> AnnouncedSubject(platform::FileSystem& fs, std::string_view packetPath,
                                               std::string_view packetHostPath) {
  std::string subject;
  if (packetHostPath.empty()) {
    TW_ASSIGN_OR_RETURN(subject, PacketSubject(fs, packetPath));
  } else {
    subject = SubjectFor(packetHostPath);
  }
  // A cut path names no file: the mailer would drop the attach.
  if (!AttachNetmailConvention::FitsSubject(subject)) {
    return platform::Status::Error("announce packet", subject,
                                   "the path is longer than the 72 bytes of a netmail subject");
  }
  return subject;
}

StoredMessageHeader AnnouncementHeader(const MailerIdentity& identity, const platform::LocalTime& now,
                                       std::string_view subject, std::int16_t packetNode) {
  StoredMessageHeader header;
  header.fromUserName = NulPadded<36>(kFromUserName);
  header.toUserName = NulPadded<36>(kToUserName);
  header.subject = NulPadded<72>(subject);
  header.dateTime = MessageDateTime(now);
  header.timesRead = 1;
  header.destNode = packetNode;
  header.origNode = identity.node;
  header.cost = 0;
  header.origNet = identity.net;
  header.destNet = identity.net;
  header.destZone = identity.zone;
  header.origZone = identity.zone;
  header.attribute = identity.attribute;
  return header;
}

// The stored message: the header and the kludge lines right behind it.
std::vector<std::uint8_t> MessageBytes(const StoredMessageHeader& header, std::string_view body) {
  std::vector<std::uint8_t> message(StoredMessageHeader::kSize + body.size());
  const auto headerBytes = header.Encode();
  std::copy(headerBytes.begin(), headerBytes.end(), message.begin());
  std::copy(body.begin(), body.end(), message.begin() + StoredMessageHeader::kSize);
  return message;
}

}  // namespace

std::string DestinationAddress(const MailerIdentity& identity, const config::NodeEntry* destination) {
  return identity.coordinator && destination != nullptr ? destination->AddressText() : identity.routeAddress;
}

platform::Result<Announcement> WriteAttachNetmail(const MailerSite& site, NetmailNumbering numbering,
                                                  std::string_view packetPath, std::int16_t packetNode,
                                                  const config::NodeEntry* destination, Flush flush,
                                                  std::string_view packetHostPath) {
  TW_ASSIGN_OR_RETURN(const std::string subject, AnnouncedSubject(site.fs, packetPath, packetHostPath));
  Announcement announcement;
  announcement.destination = DestinationAddress(site.identity, destination);
  const std::string body = NetmailBody(announcement.destination, site.identity.ownAddress, site.identity.direct);
  const std::vector<std::uint8_t> message =
      MessageBytes(AnnouncementHeader(site.identity, numbering.clock.Now(), subject, packetNode), body);
  TW_ASSIGN_OR_RETURN(announcement.messageName,
                      PlaceMessage(site.fs, site.paths.netmailDir, numbering.numbers.current, message, flush));
  return announcement;
}

bool IsNetmailName(std::string_view name) { return name.size() > 4 && name.substr(name.size() - 4) == ".MSG"; }

platform::Status ScanNetmails(platform::FileSystem& fs, std::string_view netmailDir, bool stamped,
                              const std::function<bool(const StoredNetmail&)>& each) {
  TW_ASSIGN_OR_RETURN(std::vector<std::string> names, fs.ListFiles(netmailDir));
  for (const std::string& name : names) {
    if (!IsNetmailName(name)) continue;
    auto opened =
        fs.Open(platform::JoinDosPath(netmailDir, name), platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
    // The mailer deletes sent messages (KillSent) while we look.
    if (!opened.ok() && opened.status().IsNotFound()) continue;
    if (!opened.ok()) return opened.status();
    platform::File& file = **opened;
    StoredNetmail netmail;
    if (stamped) {
      TW_ASSIGN_OR_RETURN(netmail.stamp, file.Stamp());
    }
    std::array<std::uint8_t, StoredMessageHeader::kSize + kLongestOwnBody> bytes{};
    TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(0, bytes));
    netmail.hostPath = file.hostPath();
    TW_RETURN_IF_ERROR(file.Close());
    if (got < StoredMessageHeader::kSize) continue;
    netmail.name = name;
    netmail.header = StoredMessageHeader::Decode(
        std::span<const std::uint8_t, StoredMessageHeader::kSize>(bytes.data(), StoredMessageHeader::kSize));
    netmail.body.assign(reinterpret_cast<const char*>(bytes.data()) + StoredMessageHeader::kSize,
                        got - StoredMessageHeader::kSize);
    if (!each(netmail)) break;
  }
  return platform::Status::Ok();
}

bool IsOwnAnnouncement(const MailerIdentity& identity, const StoredMessageHeader& header, std::string_view body) {
  if (header.fromUserName != NulPadded<36>(kFromUserName)) return false;
  const std::uint16_t marks = kAttributeLocal | kAttributeFileAttached;
  if ((header.attribute & marks) != marks) return false;
  if (header.origZone != identity.zone || header.origNet != identity.net || header.origNode != identity.node) {
    return false;
  }
  // The kludge lines as WriteAttachNetmail writes them: the IBBS line first,
  // naming this node's own address last, then INTL and the TID line.
  const std::string ibbs = "\x01IBBS: ";
  if (body.substr(0, ibbs.size()) != ibbs) return false;
  const std::size_t lineEnd = body.find("\n\r");
  if (lineEnd == std::string_view::npos) return false;
  const std::string ownTail = " " + identity.ownAddress;
  if (lineEnd < ownTail.size() || body.substr(lineEnd - ownTail.size(), ownTail.size()) != ownTail) return false;
  return body.find("\n\r\x01INTL ") != std::string_view::npos &&
         body.find(std::string("\n\r\x01") + kTearLine + "\n\r") != std::string_view::npos;
}

namespace {

// The destination an announcement's IBBS line names (the address before
// this node's own, which IsOwnAnnouncement found last on the line).
std::string_view AnnouncedDestination(const MailerIdentity& identity, std::string_view body) {
  const std::string_view ibbs = "\x01IBBS: ";
  const std::size_t lineEnd = body.find("\n\r");
  const std::size_t ownTail = identity.ownAddress.size() + 1;
  if (lineEnd == std::string_view::npos || lineEnd < ibbs.size() + ownTail) return {};
  return body.substr(ibbs.size(), lineEnd - ownTail - ibbs.size());
}

// Calls `each` with the body of every unsent netmail (Sent bit clear) in
// the netmail directory that names `subject` exactly and that this node
// wrote, until it answers true; says whether it did.
platform::Result<bool> AnyOwnUnsentNetmail(const MailerSite& site, std::string_view subject,
                                           const std::function<bool(std::string_view body)>& each) {
  const std::string wanted(subject.substr(0, std::min(subject.size(), kSubjectSize)));
  bool answered = false;
  TW_RETURN_IF_ERROR(ScanNetmails(site.fs, site.paths.netmailDir, false, [&](const StoredNetmail& netmail) {
    if ((netmail.header.attribute & kAttributeSent) != 0 || netmail.header.SubjectText() != wanted) return true;
    // Only a message this node wrote says the packet waits: a netmail that
    // came in and names the same path (another node's, tossed here) does not.
    answered = IsOwnAnnouncement(site.identity, netmail.header, netmail.body) && each(netmail.body);
    return !answered;
  }));
  return answered;
}

}  // namespace

platform::Result<UnsentNetmail> FindUnsentNetmailFor(const MailerSite& site, std::string_view subject,
                                                     std::string_view destination) {
  UnsentNetmail found = UnsentNetmail::kNone;
  // A packet that waits for another address is that node's, whatever else
  // names it.
  TW_ASSIGN_OR_RETURN(const bool another, AnyOwnUnsentNetmail(site, subject, [&](std::string_view body) {
                        if (AnnouncedDestination(site.identity, body) != destination) return true;
                        found = UnsentNetmail::kToDestination;
                        return false;
                      }));
  return another ? UnsentNetmail::kToAnother : found;
}

}  // namespace tarnwick::transport
