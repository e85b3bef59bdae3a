// The file-attach netmail that announces a packet to the mailer: an FTS-0001
// stored message (<n>.MSG in the netmail directory) whose subject names the
// packet file, followed by four kludge lines.
//
// StoredMessageHeader, 190 bytes, numbers signed 16-bit little-endian:
//   offset width field
//   0      36    fromUserName  "VELDRIS IBBS", NUL-padded
//   36     36    toUserName    "Veldris", NUL-padded
//   72     72    subject       the packet's host path, NUL-padded, cut at 72
//   144    20    dateTime      "dd Mon yy  hh:mm:ss" and one NUL
//   164    2     timesRead     1
//   166    2     destNode      the node number the packet's name carries
//   168    2     origNode      ownNode
//   170    2     cost          0
//   172    2     origNet       ownNet
//   174    2     destNet       ownNet
//   176    2     destZone      ownZone
//   178    2     origZone      ownZone
//   180    2     destPoint     0
//   182    2     origPoint     0
//   184    2     replyTo       0
//   186    2     attribute     403 / 401 / 275 / 273 (attachFlag, directFlag)
//   188    2     nextReply     0
//
// Body, right behind the header, each line ^A ... LF CR, no NUL at the end:
//   ^A"IBBS: <destination> <own address>"
//   ^A"INTL <destination> <own address>"
//   ^A"FLAGS KFS DIR" (directFlag on) or ^A"FLAGS KFS"
//   ^A"TID: TARNWICK 200"
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "config/config_record.h"
#include "config/node_list.h"
#include "platform/clock.h"
#include "platform/record_bytes.h"
#include "platform/status.h"
#include "transport/mailer_site.h"

namespace tarnwick::transport {

// FTS-0001 attribute bits.
inline constexpr std::uint16_t kAttributePrivate = 1;
inline constexpr std::uint16_t kAttributeCrash = 2;
inline constexpr std::uint16_t kAttributeSent = 8;
inline constexpr std::uint16_t kAttributeFileAttached = 16;
inline constexpr std::uint16_t kAttributeKillSent = 128;
inline constexpr std::uint16_t kAttributeLocal = 256;

struct StoredMessageHeader {
  static constexpr std::size_t kSize = 190;

  platform::FixedText<36> fromUserName{};
  platform::FixedText<36> toUserName{};
  platform::FixedText<72> subject{};
  platform::FixedText<20> dateTime{};
  std::int16_t timesRead = 0;
  std::int16_t destNode = 0;
  std::int16_t origNode = 0;
  std::int16_t cost = 0;
  std::int16_t origNet = 0;
  std::int16_t destNet = 0;
  std::int16_t destZone = 0;
  std::int16_t origZone = 0;
  std::int16_t destPoint = 0;
  std::int16_t origPoint = 0;
  std::int16_t replyTo = 0;
  std::uint16_t attribute = 0;
  std::int16_t nextReply = 0;

  static StoredMessageHeader Decode(std::span<const std::uint8_t, kSize> bytes);
  std::array<std::uint8_t, kSize> Encode() const;

  // The subject's text up to its first NUL (all 72 bytes when it has none).
  std::string SubjectText() const;
};

// "dd Mon yy  hh:mm:ss" followed by one NUL: the 20 bytes of dateTime.
platform::FixedText<20> MessageDateTime(const platform::LocalTime& time);

// 403 with attachFlag on, 401 with it off; 128 less with directFlag off.
std::uint16_t NetmailAttribute(const config::ConfigRecord& config);

// The four kludge lines.
std::string NetmailBody(std::string_view destination, std::string_view ownAddress, bool direct);

// The subject that names a packet file for the mailer: its host path with
// "/" separators (a path that came back in DOS form would name nothing).
// A subject is compared and stored at most kSubjectSize bytes long; the
// writer refuses a longer one, as a cut path names no file.
std::string SubjectFor(std::string_view hostPath);
// SubjectFor the host path that `packetPath` resolves to.
platform::Result<std::string> PacketSubject(platform::FileSystem& fs, std::string_view packetPath);

// Writes the netmail that announces the packet at `packetPath` (a DOS path
// in the data directory) and returns what it wrote, for the run to show and
// log. `packetNode` is the node number the packet's name carries. At the co-ordinator `destination` is the NodeEntry
// the packet goes to; at a member node the route-to address is the destination.
//
// A packet whose host path does not fit the subject (AttachNetmailConvention::FitsSubject) is refused
// (an error, nothing written): a cut path names no file.
// The message number is numbering.numbers.current + 1; anything that
// stands at that number already (a message file, a directory, a symbolic
// link, a pipe) is left alone and the next number taken. The current number
// becomes the number written. The message is written whole under a working
// name in the netmail directory (with Flush::kNow flushed there) and then
// put at its number without replacing anything, so that the mailer never
// sees it cut short and a killed run leaves no empty <n>.MSG.
// `packetHostPath`, when given, is the host path of the packet file as the
// caller opened it to write it (File::hostPath()): the subject then names
// that very file, and the path is not looked up again.
platform::Result<Announcement> WriteAttachNetmail(const MailerSite& site, NetmailNumbering numbering,
                                                  std::string_view packetPath, std::int16_t packetNode,
                                                  const config::NodeEntry* destination, Flush flush = Flush::kNow,
                                                  std::string_view packetHostPath = {});

// The address a packet goes to, as the kludge lines name it: the node it
// was made for at the co-ordinator, the route-to address at a member node.
std::string DestinationAddress(const MailerIdentity& identity, const config::NodeEntry* destination);

// The name rule of a stored message in the netmail directory: a name
// before ".MSG" (as the listing gives it, upper-cased); a bare ".MSG" is none.
bool IsNetmailName(std::string_view name);

// The most of a body behind the header a reader looks at: more than an
// announcement of ours ever holds (IsOwnAnnouncement needs all of it).
inline constexpr std::size_t kLongestOwnBody = 256;

// One stored message of the netmail directory as ScanNetmails read it.
struct StoredNetmail {
  std::string name;      // as the listing gives it ("12.MSG")
  std::string hostPath;  // the file's host path, as it was opened
  StoredMessageHeader header;
  std::string body;           // the bytes behind the header, at most kLongestOwnBody
  platform::FileStamp stamp;  // taken before the bytes were read, when asked for
};

// The one reader of the netmail directory: calls `each` with every stored
// message of `netmailDir` (IsNetmailName) at least a header long, in the
// order of the listing, until it answers false. A message deleted while it
// is looked at (the mailer kills sent ones) is passed over. With `stamped`
// each message's stamp is taken first, so that a file changed after the
// look is not taken for the one looked at. Opens each file read-only.
platform::Status ScanNetmails(platform::FileSystem& fs, std::string_view netmailDir, bool stamped,
                              const std::function<bool(const StoredNetmail&)>& each);

// Which unsent netmail this node wrote names a packet.
enum class UnsentNetmail {
  kNone,           // none: the packet is not waiting for the mailer
  kToDestination,  // one to the address asked about, and none to another
  kToAnother,      // one to another address: the packet is that node's
};

// Looks for unsent netmails (Sent bit clear) in the netmail directory that
// name `subject` exactly and that this node wrote (IsOwnAnnouncement), and
// compares the destination of each (its IBBS line) with `destination`.
// Files shorter than a header are passed over.
platform::Result<UnsentNetmail> FindUnsentNetmailFor(const MailerSite& site, std::string_view subject,
                                                     std::string_view destination);

// Whether a stored message (its header and the bytes behind it) is a
// file-attach announcement this node wrote: fromUserName "VELDRIS IBBS",
// the Local and FileAttached bits set, origZone, origNet and origNode this
// node's, and the body's kludge lines as WriteAttachNetmail writes them (an
// IBBS line naming this node's own address last, an INTL line and the TID
// line). A netmail from elsewhere that names the same path is none.
bool IsOwnAnnouncement(const MailerIdentity& identity, const StoredMessageHeader& header, std::string_view body);

}  // namespace tarnwick::transport
