/*
 * Decodes a node's binary record files into report items, each with a line to read and named
 * fields. KindOfName or KindOfWord gives the kind, and ShowFile opens the file read-only and
 * passes it to the decoder for that kind. Entries, categories and nodes go through EachRecord,
 * which numbers the whole records and returns the size of an incomplete end. A netmail is read as
 * header and then body, while the configuration and the counter need only their first bytes.
 * Decoders append to the caller's Report in file order, and failures of reading travel back as a
 * Status.
 */
#include "ctl/show_file.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "config/config_record.h"
#include "config/node_list.h"
#include "ctl/node_files.h"
#include "exchange/outbound_queue.h"
#include "listdata/category_table.h"
#include "listdata/list_entry.h"
#include "platform/record_bytes.h"
#include "platform/record_chunks.h"
#include "transport/netmail_writer.h"
#include "transport/packet_name.h"

namespace tarnwick::ctl {
namespace {

using platform::TrimmedText;
using std::int64_t;

// Cuts at either kind of slash and raises the case, so that "in/vro00005.012" is compared as
// "VRO00005.012". A path without a slash is taken whole.
std::string BaseNameUpper(const std::string& path) {
  std::size_t cut = path.find_last_of("/\\");
  return platform::UpperAz(cut == std::string::npos ? path : path.substr(cut + 1));
}

// A text up to its first NUL.
template <std::size_t N>
std::string UpToNul(const platform::FixedText<N>& field) {
  // The field is copied at its full width first, because it need not hold a NUL; in that case all
  // N bytes are the text. Bytes left over behind a NUL never reach the report.
  std::string text(field.begin(), field.end());
  std::size_t nul = text.find('\0');
  return nul == std::string::npos ? text : text.substr(0, nul);
}

// Makes blanks and empty texts visible in the readable line. Quotation marks inside the text are
// not escaped; the named fields carry the text without this wrapping.
std::string Quoted(const std::string& text) {
  // Built by appends: GCC 12 at -O3 reports a false -Wrestrict overlap for
  // `"literal" + std::string&&`.
  std::string quoted(1, '"');
  quoted += text;
  quoted += '"';
  return quoted;
}

// "#<n>", a record's number.
std::string Numbered(std::size_t number) {
  std::string text(1, '#');
  text += std::to_string(number);
  return text;
}

// A view into `bytes`, not a copy: the string must outlive it and stay unchanged. The caller must
// make sure that offset + N does not pass the end.
template <std::size_t N>
std::span<const std::uint8_t, N> RecordAt(const std::string& bytes, std::size_t offset) {
  return std::span<const std::uint8_t, N>(reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset, N);
}

// Reports the bytes after the last whole record under the number that record would have had: three
// entries of 450 bytes and 100 more give "#4 part record: 100 of 450 bytes". The separate kind
// "part" keeps it from being taken for a record.
void AddPart(Report& report, std::size_t position, std::size_t bytes, std::size_t size) {
  report
      .Add("part", Numbered(position) + " part record: " + std::to_string(bytes) + " of " + std::to_string(size) +
                       " bytes (never read as an entry; a whole record written "
                       "later goes over it)")
      .Add("record", static_cast<int64_t>(position))
      .Add("bytes", static_cast<int64_t>(bytes));
}

// Entries are read this many at a time.
constexpr std::size_t kEntriesPerRead = 256;
// A netmail's body is read this many bytes at a time, and a line of it is
// shown up to this length.
constexpr std::size_t kBodyPieceBytes = 1024 * 1024;
constexpr std::size_t kLongestBodyLine = 4096;

// Calls `each` with the whole records of the file, `kSize` bytes each and
// numbered from 1, read kEntriesPerRead at a time (the length looked at
// once; a file that shrank meanwhile reads as zero bytes where it ends);
// gives the bytes of a part record at the end (0 when there is none).
template <std::size_t kSize, typename Each>
platform::Result<std::uint64_t> EachRecord(platform::File& file, Each each) {
  // Memory stays bounded by one chunk: 256 entries of 450 bytes are 115200 bytes, however long the
  // file is.
  TW_ASSIGN_OR_RETURN(platform::RecordChunks chunks,
                      platform::RecordChunks::WholeRecords(file, {kSize, kEntriesPerRead}));
  // The number lives outside the chunk loop, so it runs on from chunk to chunk; record 257 is the
  // first of the second full chunk.
  for (std::size_t number = 0;;) {
    TW_ASSIGN_OR_RETURN(std::span<const std::uint8_t> chunk, chunks.Next());
    if (chunk.empty()) break;
    // Relies on a chunk holding a multiple of kSize bytes. Otherwise the last fixed-size span
    // would reach past the chunk's end.
    for (std::size_t at = 0; at < chunk.size(); at += kSize) {
      each(++number, std::span<const std::uint8_t, kSize>(chunk.data() + at, kSize));
    }
  }
  // Uses the length the chunks were planned with rather than asking the file again, so the
  // remainder fits the records just delivered. For 1450 bytes of entries it is 1450 % 450 = 100.
  return *chunks.lengthLooked() % kSize;
}

// Shows a list in one pass and marks repeated keys on the way. Records are not kept, but the map
// holds one key and number for each distinct key, so it grows with the number of different
// entries.
platform::Status ShowEntries(Report& report, platform::File& file) {
  constexpr std::size_t kSize = listdata::ListEntry::kSize;
  std::map<std::string, std::size_t> firstOfKey;
  std::size_t whole = 0;
  TW_ASSIGN_OR_RETURN(std::uint64_t part,
                      EachRecord<kSize>(file, [&](std::size_t position, std::span<const std::uint8_t, kSize> record) {
                        // Ends up as the count of whole records. It stays 0 when there is none,
                        // and a part record is then reported as #1.
                        whole = position;
                        listdata::ListEntry entry = listdata::ListEntry::Decode(record);
                        // The form in which keys are compared, not the stored text: "Alpha Board"
                        // and "ALPHA board   " both become "ALPHA BOARD". The line shows both
                        // forms, so that a reader sees why two entries collide.
                        const std::string key = listdata::EntryKeyOf(entry);
                        // emplace leaves an existing key alone, so the map keeps the first
                        // position. With the same key in records 1, 3 and 9, both later ones are
                        // called duplicates of #1.
                        auto [first, isNew] = firstOfKey.emplace(key, position);
                        std::string text = Numbered(position) + " key " + Quoted(TrimmedText(entry.entryKey)) +
                                           " (compared as " + Quoted(key) + ")";
                        if (!isNew) text += " DUPLICATE of " + Numbered(first->second);
                        text += " textA " + Quoted(TrimmedText(entry.textA)) + " textB " +
                                Quoted(TrimmedText(entry.textB)) + " byteC " + std::to_string(entry.byteC) + " textD " +
                                Quoted(TrimmedText(entry.textD)) + " wordE " + std::to_string(entry.wordE) + " wordF " +
                                std::to_string(entry.wordF);
                        // The array counts from 0, but the shown names count from 1, here and in
                        // the fields below.
                        for (std::size_t g = 0; g < entry.textG.size(); ++g) {
                          text += " textG" + std::to_string(g + 1) + " " + Quoted(TrimmedText(entry.textG[g]));
                        }
                        Item& item = report.Add("record", text);
                        // duplicateOf is 0 for an entry that repeats nothing; that cannot be
                        // mistaken for a record, as numbering starts at 1. The reference to the
                        // item is used only until this record is finished, before the next
                        // report.Add.
                        item.Add("record", static_cast<int64_t>(position))
                            .Add("entryKey", TrimmedText(entry.entryKey))
                            .Add("duplicateKey", key)
                            .Add("duplicateOf", static_cast<int64_t>(isNew ? 0 : first->second))
                            .Add("textA", TrimmedText(entry.textA))
                            .Add("textB", TrimmedText(entry.textB))
                            .Add("byteC", static_cast<int64_t>(entry.byteC))
                            .Add("textD", TrimmedText(entry.textD))
                            .Add("wordE", static_cast<int64_t>(entry.wordE))
                            .Add("wordF", static_cast<int64_t>(entry.wordF));
                        for (std::size_t g = 0; g < entry.textG.size(); ++g) {
                          item.Add("textG" + std::to_string(g + 1), TrimmedText(entry.textG[g]));
                        }
                      }));
  // After the records and before the summary, as the remainder is known only when the pass is
  // over.
  if (part != 0) AddPart(report, whole + 1, static_cast<std::size_t>(part), kSize);
  // Entries less keys is the number of duplicates: 3 entries with 2 keys means one. A part record
  // counts in neither.
  report.Add("summary", std::to_string(whole) + " entries, " + std::to_string(firstOfKey.size()) + " keys")
      .Add("entries", static_cast<int64_t>(whole))
      .Add("keys", static_cast<int64_t>(firstOfKey.size()));
  return platform::Status::Ok();
}

// Lists every whole category in the file, including those past the fortieth, which are marked
// rather than left out. Here the record's position is the category's number.
platform::Status ShowCategories(Report& report, platform::File& file) {
  constexpr std::size_t kSize = listdata::CategoryEntry::kSize;
  std::size_t whole = 0;
  TW_ASSIGN_OR_RETURN(
      std::uint64_t part, EachRecord<kSize>(file, [&](std::size_t number, std::span<const std::uint8_t, kSize> record) {
        whole = number;
        listdata::CategoryEntry entry = listdata::CategoryEntry::Decode(record);
        std::string text = Numbered(number) + " categoryText " + Quoted(TrimmedText(entry.categoryText)) +
                           " categoryWord " + std::to_string(entry.categoryWord);
        // Numbers start at 1, so 40 is still unmarked and 41 is the first one marked.
        if (number > static_cast<std::size_t>(listdata::kCategoryCount)) {
          text += " (beyond the 40 that are sent)";
        }
        report.Add("record", text)
            .Add("record", static_cast<int64_t>(number))
            .Add("categoryText", TrimmedText(entry.categoryText))
            .Add("categoryWord", static_cast<int64_t>(entry.categoryWord));
      }));
  if (part != 0) AddPart(report, whole + 1, static_cast<std::size_t>(part), kSize);
  // Only whole records count: 12 of them and 5 more bytes give "12 categories (fewer than 40)".
  report
      .Add("summary", std::to_string(whole) + " categories" +
                          (whole < static_cast<std::size_t>(listdata::kCategoryCount) ? " (fewer than 40)" : ""))
      .Add("categories", static_cast<int64_t>(whole));
  return platform::Status::Ok();
}

// The number after # is the position in the table, not the node: node 7 stored second shows as "#2
// 1:100/7". The item carries both, as `record` and `node`.
platform::Status ShowNodes(Report& report, platform::File& file) {
  constexpr std::size_t kSize = config::NodeEntry::kSize;
  std::size_t whole = 0;
  TW_ASSIGN_OR_RETURN(
      std::uint64_t part, EachRecord<kSize>(file, [&](std::size_t number, std::span<const std::uint8_t, kSize> record) {
        whole = number;
        const config::NodeEntry entry = config::NodeEntry::Decode(record);
        report.Add("record", Numbered(number) + " " + entry.AddressText() + " " + Quoted(TrimmedText(entry.bbsName)))
            .Add("record", static_cast<int64_t>(number))
            .Add("address", entry.AddressText())
            .Add("node", static_cast<int64_t>(entry.node))
            .Add("bbsName", TrimmedText(entry.bbsName));
      }));
  if (part != 0) AddPart(report, whole + 1, static_cast<std::size_t>(part), kSize);
  report.Add("summary", std::to_string(whole) + " nodes").Add("nodes", static_cast<int64_t>(whole));
  return platform::Status::Ok();
}

// Only kFlagOn counts as on; every other value reads as off. The raw number is added so that an
// unusual value can still be told from a plain off.
std::string FlagText(std::uint8_t value, const char* on, const char* off) {
  return std::string(value == config::kFlagOn ? on : off) + " (" + std::to_string(value) + ")";
}

// `bytes` holds at most one record, so the file's real length comes separately; the summary could
// not tell an overlong file without it.
void ShowConfig(Report& report, const std::string& bytes, std::uint64_t length) {
  // Starts as zeros and takes over what the file has, so a short file decodes without reading past
  // its bytes and its absent fields come from zeros.
  std::array<std::uint8_t, config::ConfigRecord::kSize> image{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
  config::ConfigRecord c = config::ConfigRecord::Decode(image);
  const bool coordinator = config::CoordinatorFlagOn(c.coordinatorFlag);
  struct Line {
    std::string letter;
    std::string screenName;
    std::string field;
    std::string value;
  };
  std::vector<Line> lines = {
      {"A", "Your Network Address", "ownAddress", TrimmedText(c.ownAddress)},
      {"B", "Route To Address", "routeAddress",
       TrimmedText(c.routeAddress) + (coordinator ? " (shown as USING NODELIST)" : "")},
  };
  for (const config::DirectoryItem& item : config::DirectoryItems()) {
    // Each table row holds a pointer to a member of the record, so a directory added to that table
    // appears here without a change to this loop.
    lines.push_back({std::string(1, item.letter), item.label, item.fieldName, TrimmedText(c.*item.field)});
  }
  lines.insert(lines.end(), {
                                {"I", "Attach Flag", "attachFlag", FlagText(c.attachFlag, "CRASH", "HOLD")},
                                {"J", "Direct Flag", "directFlag", FlagText(c.directFlag, "YES", "NO")},
                                {"K", "Co Ordinator", "coordinatorFlag", FlagText(c.coordinatorFlag, "YES", "NO")},
                                {"L", "Sysop Name", "sysopName", TrimmedText(c.sysopName)},
                                {"M", "BBS Name", "bbsName", TrimmedText(c.bbsName)},
                            });
  for (const Line& line : lines) {
    report.Add("record", line.letter + " " + line.screenName + ": " + line.value)
        .Add("item", line.letter)
        .Add("field", line.field)
        .Add("value", line.value);
  }
  report
      .Add("record", "stored with A: ownZone " + std::to_string(c.ownZone) + ", ownNet " + std::to_string(c.ownNet) +
                         ", ownNode " + std::to_string(c.ownNode) + "; reserved byte " + std::to_string(c.reserved))
      .Add("ownZone", static_cast<int64_t>(c.ownZone))
      .Add("ownNet", static_cast<int64_t>(c.ownNet))
      .Add("ownNode", static_cast<int64_t>(c.ownNode));
  std::string size = std::to_string(length) + " bytes";
  // The test for under 2 bytes must come first, because such a file is also shorter than a record.
  // So 0 or 1 byte means no configuration, 300 a part record, 510 no remark, and 511 a record with
  // something behind it.
  if (length < 2) size += ": no configuration (a run ends with the configuration message)";
  else if (length < config::ConfigRecord::kSize) size += ": a part record, the rest reads as zero";
  else if (length > config::ConfigRecord::kSize) size += ": record 1 is used, the rest is never read";
  report.Add("summary", "TARNWICK.CFG, " + size).Add("bytes", static_cast<int64_t>(length));
}

// Puts the whole header into one item. Names and date are cut at their first NUL, and the sent
// state is given both in words and as a field of its own.
void ShowNetmailHeader(Report& report, const transport::StoredMessageHeader& h) {
  std::string flags;
  const std::pair<std::uint16_t, const char*> bits[] = {
      {transport::kAttributePrivate, "Private"},   {transport::kAttributeCrash, "Crash"},
      {transport::kAttributeSent, "Sent"},         {transport::kAttributeFileAttached, "FileAttached"},
      {transport::kAttributeKillSent, "KillSent"}, {transport::kAttributeLocal, "Local"}};
  for (const auto& [bit, name] : bits) {
    // Names come out in table order, separated by blanks. Attribute 403 is 1 + 2 + 16 + 128 + 256
    // and gives "Private Crash FileAttached KillSent Local". A bit without a row here shows only
    // in the number.
    if (h.attribute & bit) flags += std::string(flags.empty() ? "" : " ") + name;
  }
  const std::string from =
      std::to_string(h.origZone) + ":" + std::to_string(h.origNet) + "/" + std::to_string(h.origNode);
  const std::string to =
      std::to_string(h.destZone) + ":" + std::to_string(h.destNet) + "/" + std::to_string(h.destNode);
  report
      .Add("record", "header: from " + Quoted(UpToNul(h.fromUserName)) + " " + from + " to " +
                         Quoted(UpToNul(h.toUserName)) + " " + to + ", subject " + Quoted(h.SubjectText()) + ", date " +
                         Quoted(UpToNul(h.dateTime)) + ", attribute " + std::to_string(h.attribute) + " (" + flags +
                         ")" + ((h.attribute & transport::kAttributeSent) ? ", sent" : ", unsent"))
      .Add("record", int64_t{1})
      .Add("from", from)
      .Add("to", to)
      .Add("fromUserName", UpToNul(h.fromUserName))
      .Add("toUserName", UpToNul(h.toUserName))
      .Add("subject", h.SubjectText())
      .Add("dateTime", UpToNul(h.dateTime))
      .Add("attribute", static_cast<int64_t>(h.attribute))
      .Add("sent", (h.attribute & transport::kAttributeSent) != 0);
}

// The body from byte `at` to `length`, read a piece at a time: lines ending
// in CR (the kludges end in LF CR), each up to its first zero byte and at
// most kLongestBodyLine bytes long, ^A shown as such.
platform::Status ShowNetmailBody(Report& report, platform::File& file, std::uint64_t at, std::uint64_t length) {
  // Counts the lines shown, not the CRs in the body: a line that ends up empty takes no number.
  int number = 0;
  std::string line;
  bool cut = false;  // a zero byte or the length limit ended what is shown of the line
  // Finishes the collected line and resets the state for the next. Removing LF here deals with the
  // LF CR endings, where the LF has already been collected when the CR arrives. Only a ^A at the
  // very start is spelled out as two characters.
  auto endLine = [&]() {
    line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
    if (line.rfind('\x01', 0) == 0) line = "^A" + line.substr(1);
    if (!line.empty()) {
      ++number;
      report.Add("body", "body: " + line).Add("line", static_cast<int64_t>(number)).Add("content", line);
    }
    line.clear();
    cut = false;
  };
  std::vector<std::uint8_t> piece(kBodyPieceBytes);
  while (at < length) {
    // Never reads past the length measured at the beginning, so a netmail that grows meanwhile is
    // shown only up to there.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - at));
    TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(at, std::span(piece.data(), want)));
    // The file has become shorter. Without this exit `at` would stand still and the loop would not
    // end.
    if (got == 0) break;
    // `line` and `cut` keep their values from one piece to the next, so a line that crosses a
    // piece boundary comes out in one part.
    for (std::size_t i = 0; i < got; ++i) {
      const char c = static_cast<char>(piece[i]);
      // CR is looked at before `cut`, so that a line cut short still ends at its own CR. In "AB",
      // NUL, "CD", CR the shown line is "AB", and the next line starts fresh.
      if (c == '\r') {
        endLine();
      } else if (!cut) {
        // A line of exactly 4096 bytes is kept whole; the next byte sets `cut`, and everything up
        // to the CR is dropped.
        if (c == '\0' || line.size() >= kLongestBodyLine) {
          cut = true;
        } else {
          line += c;
        }
      }
    }
    // Advances by what was read, not by what was asked for, so a short read loses no bytes.
    at += got;
  }
  // Shows a last line that has no CR. When nothing is pending this adds no item.
  endLine();
  return platform::Status::Ok();
}

// A file shorter than the header, an empty one included, gives only a part item and still counts
// as success. The length is taken once and handed on, so that header and body work from the same
// figure.
platform::Status ShowNetmail(Report& report, platform::File& file) {
  constexpr std::size_t kSize = transport::StoredMessageHeader::kSize;
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file.Length());
  if (length < kSize) {
    AddPart(report, 1, static_cast<std::size_t>(length), kSize);
    return platform::Status::Ok();
  }
  // Filled with zeros on purpose: when the read brings less than a full header, the rest decodes
  // as zeros.
  std::string bytes(kSize, '\0');
  TW_ASSIGN_OR_RETURN(std::size_t gotHeader,
                      file.ReadAt(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), kSize)));
  (void)gotHeader;  // a file that shrank meanwhile: the rest reads as zero bytes
  ShowNetmailHeader(report, transport::StoredMessageHeader::Decode(RecordAt<kSize>(bytes, 0)));
  return ShowNetmailBody(report, file, kSize, length);
}

// Reads a signed 16-bit number, low byte first: E7 03 is 0x03E7, or 999. The next number is one
// higher for 1 to 998; anything else, such as 0, 999 or a negative value, starts again at 1.
void ShowCounter(Report& report, const std::string& bytes) {
  if (bytes.size() < 2) {
    AddPart(report, 1, bytes.size(), 2);
    return;
  }
  const int value =
      platform::GetLe16s(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), 2), 0);
  report
      .Add("record", "last packet number " + std::to_string(value) + ", the next is " +
                         transport::SequenceText(value >= 1 && value <= 998 ? value + 1 : 1))
      .Add("last", static_cast<int64_t>(value));
}

}  // namespace

// Goes by the last part of the path alone and does not open the file. The prefix tests look only
// at the beginning of the name, so digits and extension play no part there. An unknown name gives
// nothing, and the caller has to get the kind some other way.
std::optional<FileKind> KindOfName(const std::string& path) {
  const std::string name = BaseNameUpper(path);
  if (name == listdata::kListFileName || name == listdata::kQueueFileName || name == listdata::kStagingFileName ||
      name == exchange::kTakenOverFileName || name == exchange::kCarriedOverFileName ||
      name.rfind(transport::kPrefixToMember, 0) == 0 || name.rfind(transport::kPrefixToCoordinator, 0) == 0) {
    return FileKind::kEntries;
  }
  if (name == listdata::kCategoryFileName || name.rfind(transport::kPrefixCategories, 0) == 0) {
    return FileKind::kCategories;
  }
  if (name == config::kNodeTableFileName) return FileKind::kNodes;
  if (name == config::kConfigFileName) return FileKind::kConfig;
  if (name == transport::kSequenceFileName) return FileKind::kCounter;
  if (transport::IsNetmailName(name)) return FileKind::kNetmail;
  return std::nullopt;
}

// The words must match exactly, in lower case; anything else gives nothing. The map is built on
// the first call and shared by later ones.
std::optional<FileKind> KindOfWord(const std::string& word) {
  static const std::map<std::string, FileKind> kWords = {
      {"entries", FileKind::kEntries}, {"categories", FileKind::kCategories}, {"nodes", FileKind::kNodes},
      {"config", FileKind::kConfig},   {"netmail", FileKind::kNetmail},       {"counter", FileKind::kCounter}};
  auto found = kWords.find(word);
  if (found == kWords.end()) return std::nullopt;
  return found->second;
}

// The file is opened without denying others access, so it can change while it is shown, and the
// decoders have to cope with one that gets shorter. Items added before an error stay in the
// report.
platform::Status ShowFile(platform::FileSystem& fs, const std::string& path, FileKind kind, Report& report) {
  // Every kind is read in pieces of bounded size, whatever the file's length.
  platform::Result<std::unique_ptr<platform::File>> opened =
      fs.Open(path, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  // A missing file is an answer for the reader, given as a problem item with ok set to false and a
  // good status. Every other failure to open goes back as the status itself.
  if (!opened.ok() && !opened.status().IsNotFound()) return opened.status();
  if (!opened.ok()) {
    report.ok = false;
    report.Add("problem", "no file " + path);
    return platform::Status::Ok();
  }
  // One star for the Result and one for the unique_ptr inside it, which closes over the file's
  // lifetime; the reference holds until this function returns.
  platform::File& file = **opened;
  switch (kind) {
    case FileKind::kEntries:
      TW_RETURN_IF_ERROR(ShowEntries(report, file));
      break;
    case FileKind::kCategories:
      TW_RETURN_IF_ERROR(ShowCategories(report, file));
      break;
    case FileKind::kNodes:
      TW_RETURN_IF_ERROR(ShowNodes(report, file));
      break;
    case FileKind::kNetmail:
      TW_RETURN_IF_ERROR(ShowNetmail(report, file));
      break;
    case FileKind::kConfig:
    case FileKind::kCounter: {
      TW_ASSIGN_OR_RETURN(std::uint64_t length, file.Length());
      // Only the used start is read: one configuration record, or the counter's 2 bytes. The
      // smaller of length and head is taken in 64 bits, so a huge file cannot be narrowed to a
      // wrong size.
      const std::size_t head = kind == FileKind::kConfig ? config::ConfigRecord::kSize : 2;
      std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(length, head)), '\0');
      TW_ASSIGN_OR_RETURN(std::size_t got,
                          file.ReadAt(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())));
      // Leaves only bytes that were really read; a counter that shrank to one byte is then
      // reported as a part record instead of being decoded with a made-up zero.
      bytes.resize(got);
      if (kind == FileKind::kConfig) {
        ShowConfig(report, bytes, length);
      } else {
        ShowCounter(report, bytes);
      }
      break;
    }
  }
  // The result of closing is the result of the call, so a failure at this point is not lost.
  return file.Close();
}

}  // namespace tarnwick::ctl
