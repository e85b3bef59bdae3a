#include "config/node_list.h"

#include <algorithm>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_file.h"
#include "config/ftn_address.h"
#include "platform/record_file.h"
#include "platform/text_lines.h"

namespace tarnwick::config {
namespace {

// The table is compiled into this file beside VELDNODE.DAT and renamed over
// it only when the whole list compiled, so that a refused or interrupted
// compile leaves the old table whole.
constexpr char kNewNodeTableFileName[] = "VELDNODE.NEW";
constexpr char kNoConfigurationSaved[] = "No Configuration Saved: choose (C) Configure TARNWICK and save first";

constexpr platform::DosColour kPlainColour = platform::DosColour::kLightGreen;
constexpr platform::DosColour kLabelColour = platform::DosColour::kYellow;
constexpr platform::DosColour kValueColour = platform::DosColour::kWhite;
constexpr platform::DosColour kCountColour = platform::DosColour::kLightCyan;
constexpr platform::DosColour kRefusalColour = platform::DosColour::kLightRed;
const std::string kFieldBlanks(40, ' ');

std::string Decimal(long long value) { return std::to_string(value); }

// Blanks or nothing: the list's trailing empty lines are no pairs.
bool IsBlankLine(std::string_view line) { return platform::TrimRight(line).empty(); }

// A module directory that holds nothing but blanks or zero bytes: what a
// missing or unsaved configuration leaves in the record.
bool IsUnset(const platform::FixedText<60>& field) {
  for (char c : field) {
    if (c != ' ' && c != '\0') return false;
  }
  return true;
}

// Off a terminal the screen is never printed, so a refusal would pass
// unseen: its lines go to standard error too.
void TellOffTerminal(platform::Console& console, std::ostream* errors, const std::vector<std::string>& lines) {
  if (errors == nullptr || console.interactive()) return;
  for (const std::string& line : lines) *errors << "tarnwick: " << line << '\n';
  errors->flush();
}

void ShowRefusal(platform::Console& console, std::ostream* errors, const std::vector<std::string>& lines) {
  console.SetColour(kRefusalColour);
  console.MoveTo(7, 1);
  for (const std::string& line : lines) console.PrintLine(line);
  TellOffTerminal(console, errors, lines);
}

void PressAnyKey(platform::Console& console) {
  console.SetColour(kLabelColour);
  console.PrintLine("");
  console.PrintLine("Press Any Key to Continue");
  // The key is thrown away; at the end of input there is none to wait for.
  (void)console.WaitKey();
}

// What a compile came to: the refusal's lines, or none when the list compiled.
struct CompileOutcome {
  std::vector<std::string> refusalLines;  // empty: the list compiled
  std::uint64_t written = 0;              // entries written

  bool compiled() const { return refusalLines.empty(); }
};

// Shows a pair of lines as it is compiled, over the pair before it.
void ShowPair(platform::Console& console, const NodeListPair& pair) {
  console.MoveTo(4, 15);
  console.Print(kFieldBlanks);
  console.MoveTo(4, 15);
  console.SetColour(kValueColour);
  console.PrintLine(pair.address);
  console.MoveTo(5, 15);
  console.Print(kFieldBlanks);
  console.MoveTo(5, 15);
  console.SetColour(kValueColour);
  console.PrintLine(pair.name);
}

// Writes the entries of `list` into `table`, showing each pair; a list with
// a problem is refused after its refused pair was shown.
platform::Result<CompileOutcome> WriteEntries(platform::Console& console, const NodeList& list,
                                              platform::RecordFile& table) {
  for (std::size_t i = 0; i < list.pairs.size(); ++i) {
    ShowPair(console, list.pairs[i]);
    if (i < list.entries.size()) TW_RETURN_IF_ERROR(table.Write(i + 1, list.entries[i].Encode()));
  }
  if (list.problem) return CompileOutcome{{list.problem->Text(), "VELDNODE.DAT left unchanged"}};
  return CompileOutcome{{}, list.entries.size()};
}

// Compiles the list into the working file and makes it durable, so that the
// rename that follows never puts an incomplete table in place.
platform::Result<CompileOutcome> CompileInto(platform::Console& console, const NodeList& list,
                                             platform::File& newTable) {
  // What an interrupted compile left behind.
  TW_RETURN_IF_ERROR(newTable.Truncate(0));
  platform::RecordFile records(newTable, NodeEntry::kSize);
  TW_ASSIGN_OR_RETURN(CompileOutcome outcome, WriteEntries(console, list, records));
  if (!outcome.compiled()) return outcome;
  TW_RETURN_IF_ERROR(newTable.Sync());
  TW_RETURN_IF_ERROR(newTable.Close());
  return outcome;
}

}  // namespace

NodeEntry NodeEntry::Decode(std::span<const std::uint8_t, kSize> bytes) {
  NodeEntry entry;
  entry.zone = platform::GetLe16s(bytes, 0);
  entry.net = platform::GetLe16s(bytes, 2);
  entry.node = platform::GetLe16s(bytes, 4);
  platform::GetText(bytes, 6, entry.bbsName);
  return entry;
}

std::array<std::uint8_t, NodeEntry::kSize> NodeEntry::Encode() const {
  std::array<std::uint8_t, kSize> bytes{};
  platform::PutLe16s(bytes, 0, zone);
  platform::PutLe16s(bytes, 2, net);
  platform::PutLe16s(bytes, 4, node);
  platform::PutText(bytes, 6, bbsName);
  return bytes;
}

std::string NodeEntry::AddressText() const { return Decimal(zone) + ":" + Decimal(net) + "/" + Decimal(node); }

std::string NodeListProblem::Text() const {
  const std::string at = "Line " + Decimal(static_cast<long long>(line)) + ": ";
  switch (fault) {
    case NodeListFault::kNoNameLine:
      return at + "address without its BBS name line (the list ends there)";
    case NodeListFault::kNotAnAddress:
      return at + "not an address of the form zone:net/node";
    case NodeListFault::kOutOfRange:
      break;
  }
  return at + "a number outside -32768..32767 in the address";
}

NodeList ParseNodeList(const std::vector<std::string>& lines) {
  std::size_t count = lines.size();
  while (count > 0 && IsBlankLine(lines[count - 1])) --count;
  NodeList list;
  for (std::size_t i = 0; i < count; i += 2) {
    const bool hasName = i + 1 < count;
    NodeListPair pair{std::string(platform::TrimRight(lines[i])),
                      hasName ? std::string(platform::TrimRight(lines[i + 1])) : std::string()};
    std::optional<NodeListFault> fault;
    platform::Result<FtnAddress> parsed = ParseFtnAddress(pair.address);
    if (!hasName) {
      fault = NodeListFault::kNoNameLine;
    } else if (!HasFullAddressForm(pair.address)) {
      fault = NodeListFault::kNotAnAddress;
    } else if (!parsed.ok()) {
      fault = NodeListFault::kOutOfRange;
    }
    list.pairs.push_back(pair);
    if (fault) {
      list.problem = NodeListProblem{i + 1, *fault, pair.address};
      break;
    }
    NodeEntry entry;
    entry.zone = parsed->zone;
    entry.net = parsed->net;
    entry.node = parsed->node;
    platform::SetText(entry.bbsName, pair.name);
    list.entries.push_back(entry);
  }
  return list;
}

bool IsOwnEntry(const NodeEntry& entry, std::int16_t ownNode) { return entry.node == ownNode; }

platform::Result<std::optional<NodeTableFile>> ReadNodeTableIfPresent(platform::FileSystem& fs) {
  platform::Result<std::unique_ptr<platform::File>> opened =
      fs.Open(kNodeTableFileName, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  if (!opened.ok() && opened.status().IsNotFound()) return std::optional<NodeTableFile>();
  if (!opened.ok()) return opened.status();
  platform::File& file = **opened;
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file.Length());
  NodeTableFile table;
  table.partBytes = length % NodeEntry::kSize;
  const std::uint64_t records = std::min(length / NodeEntry::kSize, kMostNodeRecords);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(records * NodeEntry::kSize));
  TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(0, bytes));
  TW_RETURN_IF_ERROR(file.Close());
  table.entries.reserve(got / NodeEntry::kSize);
  for (std::size_t at = 0; at + NodeEntry::kSize <= got; at += NodeEntry::kSize) {
    table.entries.push_back(
        NodeEntry::Decode(std::span<const std::uint8_t, NodeEntry::kSize>(bytes.data() + at, NodeEntry::kSize)));
  }
  return std::optional<NodeTableFile>(std::move(table));
}

platform::Result<std::vector<NodeEntry>> ReadNodeTable(platform::FileSystem& fs, std::int16_t ownNode) {
  // Shared, and without a lock: another run or the setup's compiler may
  // have the table open at the same time. Read-only, so that a table the
  // setup compiled as another user is read by the service's; a missing one
  // is made empty, as DOS's OPEN makes it.
  platform::Result<std::unique_ptr<platform::File>> opened =
      fs.Open(kNodeTableFileName, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  if (!opened.ok() && opened.status().IsNotFound()) opened = fs.Open(kNodeTableFileName, platform::Sharing::kDenyNone);
  if (!opened.ok()) return opened.status();
  std::unique_ptr<platform::File> file = std::move(*opened);
  platform::RecordFile records(*file, NodeEntry::kSize);
  TW_ASSIGN_OR_RETURN(std::uint64_t count, records.WholeCount());
  std::vector<NodeEntry> entries;
  entries.reserve(count);
  std::array<std::uint8_t, NodeEntry::kSize> bytes{};
  for (std::uint64_t position = 1; position <= count; ++position) {
    TW_RETURN_IF_ERROR(records.Read(position, bytes));
    NodeEntry entry = NodeEntry::Decode(bytes);
    if (IsOwnEntry(entry, ownNode)) continue;
    entries.push_back(entry);
  }
  TW_RETURN_IF_ERROR(file->Close());
  return entries;
}

platform::Result<std::vector<NodeEntry>> ReadCoordinatorNodeTable(platform::FileSystem& fs,
                                                                  const ConfigRecord& config) {
  TW_ASSIGN_OR_RETURN(std::string tablePath, fs.Resolve(kNodeTableFileName));
  const std::string moduleDir = DirectoryText(config.moduleDir);
  // Where the setup writes the table, when that is another directory.
  std::string compiledThere;
  platform::Result<std::string> modulePath = fs.Resolve(platform::JoinDosPath(moduleDir, kNodeTableFileName));
  if (IsUnset(config.moduleDir)) {
    // No module directory saved: the advice to compile is all there is.
  } else if (!modulePath.ok()) {
    compiledThere = moduleDir;
  } else if (*modulePath != tablePath) {
    compiledThere = modulePath->substr(0, modulePath->size() - std::string_view(kNodeTableFileName).size() - 1);
  }
  const std::string advice = compiledThere.empty()
                                 ? "compile VELDNODE.LST with tarnwick -SETUP, option N"
                                 : "the setup compiles it into the IBBS Path " + compiledThere +
                                       ": run tarnwick there, or set the IBBS Path to this directory and compile again";

  platform::Result<std::unique_ptr<platform::File>> opened =
      fs.Open(kNodeTableFileName, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  if (!opened.ok()) {
    if (!opened.status().IsNotFound()) return opened.status();
    return platform::Status::Error("read node table", tablePath, "there is none; " + advice);
  }
  TW_ASSIGN_OR_RETURN(std::uint64_t length, (*opened)->Length());
  TW_RETURN_IF_ERROR((*opened)->Close());
  if (length < NodeEntry::kSize) {
    return platform::Status::Error(
        "read node table", tablePath,
        (length == 0 ? std::string("it is empty; ")
                     : "it holds no whole node entry (" + std::to_string(length) + " bytes); ") +
            advice);
  }
  return ReadNodeTable(fs, config.ownNode);
}

namespace {

// The lines of VELDNODE.LST at `listPath`; nothing when there is no list. A list shorter than 2 bytes counts as
// none and is deleted.
platform::Result<std::optional<std::vector<std::string>>> ReadNodeListLines(platform::FileSystem& fs,
                                                                            const std::string& listPath) {
  using Lines = std::optional<std::vector<std::string>>;
  // A module directory that does not exist is a failure of its own, not a
  // missing list.
  TW_RETURN_IF_ERROR(fs.Resolve(listPath).status());
  platform::Result<std::unique_ptr<platform::File>> listOpened =
      fs.Open(listPath, platform::Sharing::kCompatibility, platform::Creation::kMustExist);
  if (!listOpened.ok()) {
    if (listOpened.status().IsNotFound()) return Lines();
    return listOpened.status();
  }
  platform::File& list = **listOpened;
  TW_ASSIGN_OR_RETURN(std::uint64_t length, list.Length());
  if (length < kShortestNodeList) {
    TW_RETURN_IF_ERROR(list.Close());
    TW_RETURN_IF_ERROR(fs.Delete(listPath));
    return Lines();
  }
  // A byte 26 marks the end of a DOS text file.
  TW_ASSIGN_OR_RETURN(std::vector<std::string> lines, platform::ReadTextLines(list, /*stopAtEndOfFileMark=*/true));
  TW_RETURN_IF_ERROR(list.Close());
  return Lines(std::move(lines));
}

// Compiles `list` into VELDNODE.NEW and renames it over VELDNODE.DAT in
// `moduleDir`; a refused or failed compile deletes the working file again
// and leaves the old table as it was.
platform::Result<CompileOutcome> CompileAndPlace(platform::FileSystem& fs, platform::Console& console,
                                                 const NodeList& list, const std::string& moduleDir) {
  const std::string tablePath = platform::JoinDosPath(moduleDir, kNodeTableFileName);
  const std::string newTablePath = platform::JoinDosPath(moduleDir, kNewNodeTableFileName);
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> newTable, fs.Open(newTablePath, platform::Sharing::kDenyNone));
  platform::Result<CompileOutcome> outcome = CompileInto(console, list, *newTable);
  if (outcome.ok() && outcome->compiled()) {
    platform::Status renamed = fs.Rename(newTablePath, tablePath);
    if (!renamed.ok()) outcome = renamed;
  }
  if (outcome.ok() && outcome->compiled()) return outcome;
  (void)newTable->Close();
  // The refusal (or the failure) is what the sysop must see; the working
  // file is only a leftover.
  platform::Status removed = fs.Delete(newTablePath);
  if (!outcome.ok()) return outcome.status();
  TW_RETURN_IF_ERROR(removed);
  return outcome;
}

}  // namespace

platform::Status CompileNodeList(platform::FileSystem& fs, platform::Console& console, ConfigRecord& record,
                                 std::ostream* errors) {
  console.Clear();
  console.SetColour(kPlainColour);
  console.MoveTo(2, 1);

  TW_ASSIGN_OR_RETURN(std::optional<ConfigRecord> saved, ReadConfigFile(fs, platform::Creation::kMustExist));
  if (saved) record = *saved;
  if (!saved || IsUnset(record.moduleDir)) {
    console.SetColour(kRefusalColour);
    console.PrintLine(kNoConfigurationSaved);
    TellOffTerminal(console, errors, {kNoConfigurationSaved});
    PressAnyKey(console);
    return platform::Status::Ok();
  }
  const std::string moduleDir = DirectoryText(record.moduleDir);
  const std::string listPath = platform::JoinDosPath(moduleDir, kNodeListFileName);
  TW_ASSIGN_OR_RETURN(std::optional<std::vector<std::string>> lines, ReadNodeListLines(fs, listPath));
  if (!lines) {
    console.PrintLine("File Not Found");
    TellOffTerminal(console, errors, {"File Not Found: " + listPath});
    PressAnyKey(console);
    return platform::Status::Ok();
  }

  console.PrintLine("Compiling Nodelist.... Please Wait");
  console.SetColour(kLabelColour);
  console.MoveTo(4, 2);
  console.PrintLine("Processing : ");
  console.MoveTo(5, 2);
  console.PrintLine("BBS Name   : ");

  TW_ASSIGN_OR_RETURN(CompileOutcome outcome, CompileAndPlace(fs, console, ParseNodeList(*lines), moduleDir));
  if (!outcome.compiled()) {
    ShowRefusal(console, errors, outcome.refusalLines);
  } else {
    console.SetColour(kCountColour);
    console.MoveTo(7, 1);
    // Built by appends: GCC 12 at -O3 reports a false -Wrestrict overlap for
    // `"literal" + std::string&&` here.
    std::string processed = " ";
    processed += Decimal(static_cast<long long>(outcome.written));
    processed += " Entries Processed";
    console.PrintLine(processed);
  }
  PressAnyKey(console);
  return platform::Status::Ok();
}

}  // namespace tarnwick::config
