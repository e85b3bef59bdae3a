/*
 * Gathers, by reading alone, what a mailer's outbound holds for one address. FlowFileBaseOf turns
 * the address into a directory and a name base, and ReadMailerOutbound lists that directory and
 * sorts the matching names by extension. Flow file text passes through ReadSome and FlowFileNames,
 * and the paths found there through LookAt, which notes whether the file exists; .try and .hld
 * contents go to DecodeTryFile and DecimalSeconds. Waiting and OldestWaiting work only on the list
 * so collected. A file that vanishes during the read counts as absent, while other file errors end
 * the read with their status.
 */
#include "transport/mailer_outbound.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <span>

#include "platform/text_lines.h"

namespace tarnwick::transport {
namespace {

// A flow file longer than this is read no further: a mailer's flow file
// names a few files, and the reader stays bounded whatever is there.
constexpr std::uint64_t kLongestFlowFile = 1 << 20;
// What a .try or .hld file holds at most (a length byte allows 255 bytes of text).
constexpr std::uint64_t kLongestNote = 4 + 1 + 255;

// Fills the text from the right and pads with zeros: Hex(21, 3) gives "015". Digits beyond the
// width are dropped from the high end.
std::string Hex(int value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return text;
}

// Touches ASCII letters only, so the result does not depend on the locale.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string Joined(const std::string& directory, std::string_view name) {
  if (!directory.empty() && directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

// The bytes of a file, at most `limit` of them; none when there is no such file.
platform::Result<std::optional<std::string>> ReadSome(platform::FileSystem& fs, const std::string& path,
                                                      std::uint64_t limit, std::int64_t* modified) {
  // Opened with kDenyNone and read-only, since the mailer may be using the same file.
  platform::Result<std::unique_ptr<platform::File>> opened =
      fs.Open(path, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  if (!opened.ok()) {
    if (opened.status().IsNotFound()) return std::optional<std::string>();
    return opened.status();
  }
  platform::File& file = **opened;
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file.Length());
  std::string bytes(static_cast<std::size_t>(std::min(length, limit)), '\0');
  std::size_t done = 0;
  // A read may return fewer bytes than asked for, so it goes on from `done`. Zero bytes means the
  // file shrank after Length(), and the resize below then drops the unread tail.
  while (done < bytes.size()) {
    TW_ASSIGN_OR_RETURN(std::size_t got,
                        file.ReadAt(done, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()) + done,
                                                                  bytes.size() - done)));
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  if (modified != nullptr) {
    TW_ASSIGN_OR_RETURN(std::int64_t nanoseconds, file.ModificationTime());
    *modified = nanoseconds / 1'000'000'000;
  }
  TW_RETURN_IF_ERROR(file.Close());
  return std::optional<std::string>(std::move(bytes));
}

// Length and modification time of a named file, `present` false when it is not there.
platform::Status LookAt(platform::FileSystem& fs, HandedFile& handed) {
  platform::Result<std::unique_ptr<platform::File>> opened =
      fs.Open(handed.path, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  if (!opened.ok()) {
    // A name the mailer would not find either: nothing waits under it.
    if (opened.status().IsNotFound() || opened.status().errorNumber() == ENOTDIR) return platform::Status::Ok();
    return opened.status();
  }
  TW_ASSIGN_OR_RETURN(handed.length, (*opened)->Length());
  TW_ASSIGN_OR_RETURN(std::int64_t nanoseconds, (*opened)->ModificationTime());
  handed.modified = nanoseconds / 1'000'000'000;
  // Set only after length and time are both known; a file that is not there keeps the defaults,
  // `present` false among them.
  handed.present = true;
  return (*opened)->Close();
}

std::optional<std::int64_t> DecimalSeconds(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  // Eighteen digits at most keep the value below 10^18, which fits std::int64_t, so the loop needs
  // no overflow test.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The flow files (".?lo") and netmail packets (".?ut") of the node, by
// their upper-cased names as ListFiles gives them.
constexpr std::string_view kFlavours = "FCDHI";

}  // namespace

// Trailing slashes go first, because the zone suffix must join the directory's name: "/o/" with
// zone 1, asked for 2:100/5.3, gives "/o.002/00640005.pnt" and the base "00000003". A lone "/" is
// kept.
FlowFileBase FlowFileBaseOf(const MailerOutboundPlace& place, const OutboundAddress& address) {
  std::string directory = place.outbound;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  // Built by appends: GCC 12 at -O3 takes a string plus a short literal for
  // an overlapping copy (a false -Wrestrict, GCC bug 105329).
  if (address.zone != place.zone) {
    directory += '.';
    directory += Hex(address.zone, 3);
  }
  std::string nodeBase = Hex(address.net, 4);
  nodeBase += Hex(address.node, 4);
  if (address.point != 0) {
    std::string points = nodeBase;
    points.append(".pnt");
    return {Joined(directory, points), Hex(address.point, 8)};
  }
  return {directory, nodeBase};
}

std::vector<std::string> FlowFileNames(std::string_view text) {
  std::vector<std::string> names;
  for (std::string line : platform::SplitTextLines(text)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty() || line.front() == '~' || line.front() == ';') continue;
    // One mark at most is removed, and a line holding nothing but the mark names no file.
    if (line.front() == '^' || line.front() == '#') line.erase(0, 1);
    if (!line.empty()) names.push_back(std::move(line));
  }
  return names;
}

// The five fixed bytes are checked before the length byte is read, and the text's length before it
// is copied. Bytes after the text are ignored.
std::optional<FailedCalls> DecodeTryFile(std::string_view bytes) {
  if (bytes.size() < 5) return std::nullopt;
  // Goes through unsigned char so that a byte above 127 does not turn negative. The low byte comes
  // first: 2 then 1 gives 2 + 256 = 258.
  auto byte = [&bytes](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])); };
  const std::size_t textLength = byte(4);
  if (bytes.size() < 5 + textLength) return std::nullopt;
  FailedCalls calls;
  calls.connected = byte(0) | (byte(1) << 8);
  calls.unreached = byte(2) | (byte(3) << 8);
  calls.reason = std::string(bytes.substr(5, textLength));
  return calls;
}

// Counts entries, not distinct paths: a file named on two lines counts twice.
std::uint64_t MailerOutbound::Waiting() const {
  return static_cast<std::uint64_t>(
      std::count_if(files.begin(), files.end(), [](const HandedFile& f) { return f.present && !f.netmailPacket; }));
}

std::optional<std::int64_t> MailerOutbound::OldestWaiting() const {
  std::optional<std::int64_t> oldest;
  for (const HandedFile& file : files) {
    // The same test as in Waiting(), so there is a time exactly when that count is not zero.
    if (!file.present || file.netmailPacket) continue;
    if (!oldest || file.modified < *oldest) oldest = file.modified;
  }
  return oldest;
}

platform::Result<MailerOutbound> ReadMailerOutbound(platform::FileSystem& fs, const MailerOutboundPlace& place,
                                                    const OutboundAddress& address) {
  MailerOutbound outbound;
  const FlowFileBase where = FlowFileBaseOf(place, address);
  platform::Result<std::vector<std::string>> listed = fs.ListFiles(where.directory);
  if (!listed.ok()) {
    // ENOTDIR means that a part of the path is a plain file, which holds as little as a missing
    // directory. `outboundPresent` stays false.
    if (listed.status().IsNotFound() || listed.status().errorNumber() == ENOTDIR) return outbound;
    return listed.status();
  }
  outbound.outboundPresent = true;
  // The listed names are upper-cased, so the hex letters of the base must be too: "abcd1234"
  // becomes "ABCD1234.".
  const std::string base = Upper(where.base) + ".";
  for (const std::string& name : *listed) {
    // Demands exactly three characters after the dot, so the extension's characters can be indexed
    // below without further checks.
    if (name.size() != base.size() + 3 || name.compare(0, base.size(), base) != 0) continue;
    const std::string extension = name.substr(base.size());
    const std::string path = Joined(where.directory, name);
    if (extension == "BSY" || extension == "CSY") {
      // The flag's existence is enough; its contents are not read.
      outbound.busy = true;
    } else if (extension == "TRY") {
      std::int64_t modified = 0;
      TW_ASSIGN_OR_RETURN(std::optional<std::string> bytes, ReadSome(fs, path, kLongestNote, &modified));
      if (!bytes) continue;
      outbound.failed = DecodeTryFile(*bytes);
      // The record itself carries no time, so the file's modification time stands for the last
      // failure.
      if (outbound.failed) outbound.failed->at = modified;
    } else if (extension == "HLD") {
      TW_ASSIGN_OR_RETURN(std::optional<std::string> bytes, ReadSome(fs, path, kLongestNote, nullptr));
      // Text that is not a plain decimal number leaves no hold time.
      if (bytes) outbound.heldUntil = DecimalSeconds(*bytes);
    } else if (extension.substr(1) == "LO" && kFlavours.find(extension[0]) != std::string_view::npos) {
      TW_ASSIGN_OR_RETURN(std::optional<std::string> text, ReadSome(fs, path, kLongestFlowFile, nullptr));
      if (!text) continue;  // sent and removed meanwhile
      for (std::string& named : FlowFileNames(*text)) {
        HandedFile handed;
        handed.path = std::move(named);
        handed.flowFile = path;
        // The flavour is the extension's first letter, back in lower case: "CLO" gives 'c'.
        handed.flavour = static_cast<char>(extension[0] - 'A' + 'a');
        TW_RETURN_IF_ERROR(LookAt(fs, handed));
        outbound.files.push_back(std::move(handed));
      }
    } else if (extension.substr(1) == "UT" && (extension[0] == 'O' || kFlavours.find(extension[0]) != std::string_view::npos)) {
      HandedFile handed;
      handed.path = path;
      // 'O' is the normal flavour of a packet, which flow files write as 'f'; both are reported as
      // 'f'.
      handed.flavour = extension[0] == 'O' ? 'f' : static_cast<char>(extension[0] - 'A' + 'a');
      handed.netmailPacket = true;
      TW_RETURN_IF_ERROR(LookAt(fs, handed));
      outbound.files.push_back(std::move(handed));
    }
  }
  return outbound;
}

}  // namespace tarnwick::transport
