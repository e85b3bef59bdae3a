/*
 * Exercises the node list compiler and the reader of its table against an in-memory file system
 * and a scripted terminal, so no real disk or screen is touched. The fixture saves a
 * configuration, a test puts a list in the module directory, runs the compile, then checks the
 * table's bytes, the screen rows with their colours, and which files remain. The pair rule is also
 * tested alone, lines in and entries out. Most expected tables are built with the same encoder the
 * compiler uses, so separate tests pin the record layout to literal bytes.
 */
#include "config/node_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "doubles/memory_file_system.h"
#include "doubles/scripted_terminal.h"
#include "platform/console.h"
#include "platform/terminal.h"
#include "support/screen_colours.h"

namespace tarnwick::config {
namespace {

// Host spellings of files in the module directory C:\IBBS. When no table exists yet, the compile
// creates it under this lower-case name; an existing file keeps its own spelling.
constexpr char kTableHostPath[] = "/ibbs/veldnode.dat";
constexpr char kListHostPath[] = "/ibbs/veldnode.lst";

// Goes through NodeEntry::Encode, so a comparison with it shows which entries were stored and in
// what order, not that the layout is right. StoresTheLayoutOfAnEntry checks that against raw
// bytes.
std::string EntryBytes(std::int16_t zone, std::int16_t net, std::int16_t node, std::string_view name) {
  NodeEntry entry;
  entry.zone = zone;
  entry.net = net;
  entry.node = node;
  platform::SetText(entry.bbsName, name);
  auto bytes = entry.Encode();
  return std::string(bytes.begin(), bytes.end());
}

// Ten records make 410 bytes, longer than the tables compiled over it here, so an old tail left
// behind would show. No list in these tests uses 9:9 or this name.
std::string TenEntryTable() {
  std::string table;
  for (int i = 1; i <= 10; ++i) table += EntryBytes(9, 9, static_cast<std::int16_t>(i), "Old Board");
  return table;
}

// The colours of `count` cells of a row from `column`, as hex digits.
std::string Colours(const platform::Screen& screen, int row, int column, int count) {
  // Screen columns count from 1, string positions from 0.
  return support::RowColours(screen, row).substr(static_cast<std::size_t>(column - 1), static_cast<std::size_t>(count));
}

class CompileNodeListTest : public ::testing::Test {
 protected:
  // The configuration lies in the root, the current directory, while the list and table lie in
  // /ibbs. A compile that ignored the saved module directory would therefore miss the list.
  CompileNodeListTest() : console_(terminal_) {
    fs_.AddDirectory("/ibbs");
    WriteConfig("C:\\IBBS");
  }

  // Can be called again in a test: the later configuration replaces the one the constructor saved.
  void WriteConfig(std::string_view moduleDir) {
    ConfigRecord record;
    platform::SetText(record.ownAddress, "1:100/1");
    platform::SetText(record.moduleDir, moduleDir);
    auto bytes = record.Encode();
    fs_.AddFile("/tarnwick.cfg", std::string(bytes.begin(), bytes.end()));
  }

  // Gives no error stream, so a refusal can be seen only on the screen here.
  platform::Status Compile() { return CompileNodeList(fs_, console_, record_); }
  const platform::Screen& screen() const { return console_.screen(); }

  platform::MemoryFileSystem fs_;
  // Must stay declared before console_: members are constructed in declaration order, and console_
  // is built from it.
  platform::ScriptedTerminal terminal_;
  platform::Console console_;
  ConfigRecord record_;
};

TEST_F(CompileNodeListTest, ReplacesAnOldTableWithTheListsEntries) {
  fs_.AddFile(kTableHostPath, TenEntryTable());
  fs_.AddFile(kListHostPath, "2:250/10\r\nFirst Board\r\n2:250/20\r\nSecond Board\r\n1:100/1\r\nCo-ordinator\r\n");
  ASSERT_TRUE(Compile().ok());

  // The own address 1:100/1 is in the table too. The compiler keeps each entry, and the own node
  // is dropped only when ReadNodeTable reads the table.
  EXPECT_EQ(*fs_.FileBytes(kTableHostPath), EntryBytes(2, 250, 10, "First Board") +
                                                EntryBytes(2, 250, 20, "Second Board") +
                                                EntryBytes(1, 100, 1, "Co-ordinator"));
  // Three records of 41 bytes; the 410 bytes of the old table are gone.
  EXPECT_EQ(fs_.FileBytes(kTableHostPath)->size(), 123u);
  EXPECT_EQ(screen().RowText(2), "Compiling Nodelist.... Please Wait");
  EXPECT_EQ(Colours(screen(), 2, 1, 34), std::string(34, 'A'));
  // The last pair stays on the screen. It is one character shorter than 2:250/20 before it, so
  // without the blanking in ShowPair this row would end in 1:100/10.
  EXPECT_EQ(screen().RowText(4), " Processing : 1:100/1");
  EXPECT_EQ(screen().RowText(5), " BBS Name   : Co-ordinator");
  EXPECT_EQ(Colours(screen(), 4, 2, 13), std::string(13, 'E'));
  EXPECT_EQ(Colours(screen(), 4, 15, 7), std::string(7, 'F'));
  EXPECT_EQ(screen().RowText(7), " 3 Entries Processed");
  EXPECT_EQ(Colours(screen(), 7, 1, 20), std::string(20, 'B'));
  // PressAnyKey prints an empty line first, which puts its prompt two rows below the message.
  EXPECT_EQ(screen().RowText(8), "");
  EXPECT_EQ(screen().RowText(9), "Press Any Key to Continue");
  EXPECT_EQ(Colours(screen(), 9, 1, 25), std::string(25, 'E'));
  // Only the list and the new table remain: no working file is left.
  EXPECT_EQ(fs_.HostFiles(), (std::vector<std::string>{kTableHostPath, kListHostPath, "/tarnwick.cfg"}));
  // The record in memory is the one read from TARNWICK.CFG.
  EXPECT_EQ(platform::ComparisonKey(record_.moduleDir), "C:\\IBBS");
  // Holds only if the configuration, the list and the working file were each closed on the way.
  EXPECT_EQ(fs_.openFileCount(), 0);
}

TEST_F(CompileNodeListTest, StoresTheLayoutOfAnEntry) {
  fs_.AddFile(kListHostPath,
              "2:250/10\r\n  Leading Blanks Stay   \r\n-1:32767/-32768\r\n" + std::string(40, 'N') + "\r\n");
  ASSERT_TRUE(Compile().ok());
  const std::string table = *fs_.FileBytes(kTableHostPath);
  ASSERT_EQ(table.size(), 82u);
  // Little-endian: 250 is FA 00 and 10 is 0A 00. The explicit length 6 is needed because the
  // literal holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(table.substr(0, 6), std::string("\x02\x00\xFA\x00\x0A\x00", 6));
  // The name keeps its 2 leading blanks and is 21 characters long, so 14 blanks fill the field of
  // 35.
  EXPECT_EQ(table.substr(6, 35), "  Leading Blanks Stay" + std::string(14, ' '));
  // The second record starts at 41. The values are both ends of the signed range and -1: FF FF, FF
  // 7F, 00 80.
  EXPECT_EQ(table.substr(41, 6), std::string("\xFF\xFF\xFF\x7F\x00\x80", 6));
  EXPECT_EQ(table.substr(47, 35), std::string(35, 'N'));
  // The screen shows the name as read, all 40 characters; only the stored field is cut at 35.
  EXPECT_EQ(screen().RowText(5), " BBS Name   : " + std::string(40, 'N'));
}

TEST_F(CompileNodeListTest, ShowsANameWithoutItsTrailingBlanks) {
  fs_.AddFile(kListHostPath, "2:250/10   \r\nBoard   \r\n");
  ASSERT_TRUE(Compile().ok());
  EXPECT_EQ(screen().RowText(4), " Processing : 2:250/10");
  EXPECT_EQ(screen().RowText(5), " BBS Name   : Board");
  // The previous pair's text is blanked before the next is shown.
  EXPECT_EQ(screen().At(5, 20).character, ' ');
}

TEST_F(CompileNodeListTest, AcceptsLineFeedsTrailingEmptyLinesAndAnEndOfFileMark) {
  struct Case {
    const char* what;
    std::string list;
  };
  // Each list must give the same two entries. If reading went on past byte 26, the text after it
  // would be a fifth line, an address without a name, and the list would be refused.
  const Case cases[] = {
      {"line feeds", "2:250/10\nA\n2:250/11\nB"},
      {"empty lines at the end", "2:250/10\r\nA\r\n2:250/11\r\nB\r\n\r\n\r\n   \r\n"},
      {"byte 26",
       "2:250/10\r\nA\r\n2:250/11\r\nB\r\n\x1A"
       "garbage\r\n"},
      {"no line end after the last", "2:250/10\r\nA\r\n2:250/11\r\nB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs_.AddFile(kListHostPath, c.list);
    ASSERT_TRUE(Compile().ok());
    EXPECT_EQ(*fs_.FileBytes(kTableHostPath), EntryBytes(2, 250, 10, "A") + EntryBytes(2, 250, 11, "B"));
    // The table from the round before already holds the same bytes, so this row, drawn anew after
    // the screen is cleared, shows that this list compiled as well.
    EXPECT_EQ(screen().RowText(7), " 2 Entries Processed");
  }
}

TEST_F(CompileNodeListTest, SaysFileNotFoundForAMissingOrShortList) {
  // The cast gives the braced list one element type; a bare nullptr beside string literals would
  // not deduce. Lengths 0 and 1 both lie under kShortestNodeList.
  for (const char* list : {static_cast<const char*>(nullptr), "", "x"}) {
    SCOPED_TRACE(list == nullptr ? "missing" : list);
    fs_.AddFile(kTableHostPath, TenEntryTable());
    if (list != nullptr) fs_.AddFile(kListHostPath, list);
    ASSERT_TRUE(Compile().ok());
    EXPECT_EQ(screen().RowText(2), "File Not Found");
    EXPECT_EQ(Colours(screen(), 2, 1, 14), std::string(14, 'A'));
    EXPECT_EQ(screen().RowText(4), "Press Any Key to Continue");
    // A list that is too short is deleted by the compile, so it ends up like the missing one.
    EXPECT_FALSE(fs_.FileBytes(kListHostPath).has_value());
    EXPECT_EQ(*fs_.FileBytes(kTableHostPath), TenEntryTable());
    EXPECT_EQ(fs_.HostFiles(), (std::vector<std::string>{kTableHostPath, "/tarnwick.cfg"}));
  }
}

TEST_F(CompileNodeListTest, RefusesAListThatCannotBeCompiledWhole) {
  struct Case {
    const char* what;
    std::string list;
    std::string message;
  };
  const Case cases[] = {
      {"unpaired last line", "2:250/10\r\nA\r\n2:250/11\r\n",
       "Line 3: address without its BBS name line (the list ends there)"},
      {"blank line inside", "2:250/10\r\nA\r\n\r\n2:250/11\r\nB\r\n",
       "Line 3: not an address of the form zone:net/node"},
      {"net/node only", "2:250/10\r\nA\r\n250/11\r\nB\r\n", "Line 3: not an address of the form zone:net/node"},
      {"zone:net only", "2:250\r\nA\r\n", "Line 1: not an address of the form zone:net/node"},
      {"pair swapped", "First Board\r\n2:250/10\r\n", "Line 1: not an address of the form zone:net/node"},
      {"node out of range", "2:250/10\r\nA\r\n2:250/10\r\nB\r\n2:250/40000\r\nC\r\n",
       "Line 5: a number outside -32768..32767 in the address"},
      {"zone out of range", "-32769:250/10\r\nA\r\n", "Line 1: a number outside -32768..32767 in the address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old table under the upper-case name a DOS program gave it.
    fs_.AddFile("/ibbs/VELDNODE.DAT", TenEntryTable());
    fs_.AddFile(kListHostPath, c.list);
    // A refusal is an outcome shown to the user, not a failed status; only file system errors come
    // back as one.
    ASSERT_TRUE(Compile().ok());
    EXPECT_EQ(screen().RowText(7), c.message);
    EXPECT_EQ(Colours(screen(), 7, 1, static_cast<int>(c.message.size())), std::string(c.message.size(), 'C'));
    EXPECT_EQ(screen().RowText(8), "VELDNODE.DAT left unchanged");
    // Two refusal lines on rows 7 and 8 and an empty row push the prompt down to row 10.
    EXPECT_EQ(screen().RowText(10), "Press Any Key to Continue");
    EXPECT_EQ(*fs_.FileBytes("/ibbs/VELDNODE.DAT"), TenEntryTable());
    EXPECT_EQ(fs_.HostFiles(), (std::vector<std::string>{"/ibbs/VELDNODE.DAT", kListHostPath, "/tarnwick.cfg"}));
  }
}

TEST_F(CompileNodeListTest, RenamesOverTheTableUnderItsExistingName) {
  fs_.AddFile("/ibbs/VELDNODE.DAT", TenEntryTable());
  fs_.AddFile(kListHostPath, "2:250/10\r\nA\r\n");
  ASSERT_TRUE(Compile().ok());
  EXPECT_EQ(*fs_.FileBytes("/ibbs/VELDNODE.DAT"), EntryBytes(2, 250, 10, "A"));
  // A second file in lower case beside the old table would show up here.
  EXPECT_EQ(fs_.HostFiles(), (std::vector<std::string>{"/ibbs/VELDNODE.DAT", kListHostPath, "/tarnwick.cfg"}));
}

TEST_F(CompileNodeListTest, TouchesNothingWithoutAConfiguration) {
  // "xx" is a configuration, but one whose module directory is all zeros.
  for (const char* config : {static_cast<const char*>(nullptr), "", "x", "xx"}) {
    SCOPED_TRACE(config == nullptr ? "missing" : config);
    // A fresh file system, since the fixture's already holds a configuration. The list in the root
    // would be deleted or compiled if the run went past the configuration check.
    platform::MemoryFileSystem fs;
    fs.AddFile("/veldnode.lst", "2:250/10\r\nA\r\n");
    if (config != nullptr) fs.AddFile("/tarnwick.cfg", config);
    const std::vector<std::string> before = fs.HostFiles();
    ASSERT_TRUE(CompileNodeList(fs, console_, record_).ok());
    EXPECT_EQ(screen().RowText(2), "No Configuration Saved: choose (C) Configure TARNWICK and save first");
    EXPECT_EQ(screen().RowText(4), "Press Any Key to Continue");
    EXPECT_EQ(fs.HostFiles(), before);
  }
}

TEST_F(CompileNodeListTest, PassesFileSystemFailuresUpAndKeepsTheOldTable) {
  // A module directory that does not exist.
  WriteConfig("C:\\NOWHERE");
  fs_.AddFile(kListHostPath, "2:250/10\r\nA\r\n");
  // Resolving the list's path fails first. A list missing from an existing directory gives an ok
  // status and "File Not Found" instead.
  EXPECT_FALSE(Compile().ok());

  WriteConfig("C:\\IBBS");
  fs_.AddFile(kTableHostPath, TenEntryTable());
  // Three stages in order: writing entries to VELDNODE.NEW, making it durable, renaming it over
  // the table. The old table must survive a failure at each.
  for (platform::FileOperation operation :
       {platform::FileOperation::kWrite, platform::FileOperation::kSync, platform::FileOperation::kRename}) {
    fs_.FailNext(operation, ENOSPC);
    platform::Status status = Compile();
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.errorNumber(), ENOSPC);
    EXPECT_EQ(*fs_.FileBytes(kTableHostPath), TenEntryTable());
    // VELDNODE.NEW is absent, so the cleanup ran after each failure too.
    EXPECT_EQ(fs_.HostFiles(), (std::vector<std::string>{kTableHostPath, kListHostPath, "/tarnwick.cfg"}));
  }
}

// The compile rule alone, lines in: what each list compiles to, or the
// first line it is refused at.
struct ParseCase {
  const char* what;
  std::vector<std::string> lines;
  std::vector<std::string> entries;  // EntryBytes of each
  std::optional<NodeListProblem> problem;
  std::size_t pairs;  // shown by the compiler, the refused one included
};
// Reading stops at the first refused pair: in the last case the pair 2:250/12 is not read, which
// leaves 2 pairs and 1 entry. A blank line inside the list is taken as an address, and the real
// address after it as its name.
const ParseCase kParseCases[] = {
    {"nothing", {}, {}, std::nullopt, 0},
    {"blank lines only", {"", "   "}, {}, std::nullopt, 0},
    {"two pairs",
     {"2:250/10", "First", "-1:32767/-32768", "Second"},
     {EntryBytes(2, 250, 10, "First"), EntryBytes(-1, 32767, -32768, "Second")},
     std::nullopt,
     2},
    {"trailing blanks cut, leading ones kept",
     {"2:250/10   ", "  Board  "},
     {EntryBytes(2, 250, 10, "  Board")},
     std::nullopt,
     1},
    {"trailing empty and blank lines are no pairs",
     {"2:250/10", "A", "", "  ", ""},
     {EntryBytes(2, 250, 10, "A")},
     std::nullopt,
     1},
    {"a name cut at its field",
     {"2:250/10", std::string(40, 'N')},
     {EntryBytes(2, 250, 10, std::string(35, 'N'))},
     std::nullopt,
     1},
    {"unpaired last line",
     {"2:250/10", "A", "2:250/11  "},
     {EntryBytes(2, 250, 10, "A")},
     NodeListProblem{3, NodeListFault::kNoNameLine, "2:250/11"},
     2},
    {"blank line inside",
     {"2:250/10", "A", "", "2:250/11", "B"},
     {EntryBytes(2, 250, 10, "A")},
     NodeListProblem{3, NodeListFault::kNotAnAddress, ""},
     2},
    {"net/node only", {"250/11", "B"}, {}, NodeListProblem{1, NodeListFault::kNotAnAddress, "250/11"}, 1},
    {"pair swapped",
     {"First Board", "2:250/10"},
     {},
     NodeListProblem{1, NodeListFault::kNotAnAddress, "First Board"},
     1},
    {"node out of range",
     {"2:250/10", "A", "2:250/40000", "C", "2:250/12", "D"},
     {EntryBytes(2, 250, 10, "A")},
     NodeListProblem{3, NodeListFault::kOutOfRange, "2:250/40000"},
     2},
};

TEST(ParseNodeList, CompilesPairsOrNamesTheFirstLineThatCannotBeAnEntry) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.what);
    const NodeList list = ParseNodeList(c.lines);
    std::vector<std::string> entries;
    for (const NodeEntry& entry : list.entries) {
      auto bytes = entry.Encode();
      entries.emplace_back(bytes.begin(), bytes.end());
    }
    // Entries before the refused pair stay in the result; it is the problem field that marks the
    // list as refused.
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(list.pairs.size(), c.pairs);
    // Must come before the fields are read: it ends the test when only one side has a problem, so
    // the dereferences below have a value.
    ASSERT_EQ(list.problem.has_value(), c.problem.has_value());
    if (!c.problem) continue;
    EXPECT_EQ(list.problem->line, c.problem->line);
    EXPECT_EQ(list.problem->fault, c.problem->fault);
    EXPECT_EQ(list.problem->address, c.problem->address);
    EXPECT_EQ(list.pairs.back().address, c.problem->address);
  }
}

TEST(ReadNodeTable, ReadsWholeRecordsAndSkipsTheOwnNode) {
  platform::MemoryFileSystem fs;
  // The own node 5 under another zone and net is still this node.
  const std::string table = EntryBytes(2, 250, 10, "A") + EntryBytes(3, 333, 5, "Me") + EntryBytes(2, 250, 11, "B");
  // The 18 extra bytes are no whole record and must be ignored.
  fs.AddFile("/veldnode.dat", table + std::string(18, 'x'));
  auto entries = ReadNodeTable(fs, 5);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].AddressText(), "2:250/10");
  EXPECT_EQ((*entries)[1].AddressText(), "2:250/11");
  EXPECT_EQ(platform::ComparisonKey((*entries)[1].bbsName), "B");
  EXPECT_EQ(fs.opens().back().sharing, platform::Sharing::kDenyNone);

  // 100 bytes are two entries.
  fs.AddFile("/veldnode.dat", table.substr(0, 100));
  // 100 bytes hold 2 records of 41 and 18 bytes over. No entry has node 99, so the one with node 5
  // is counted this time.
  entries = ReadNodeTable(fs, 99);
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(entries->size(), 2u);
}

TEST(ReadNodeTable, CreatesAMissingTableEmpty) {
  platform::MemoryFileSystem fs;
  auto entries = ReadNodeTable(fs, 1);
  ASSERT_TRUE(entries.ok());
  EXPECT_TRUE(entries->empty());
  // A missing file would give an empty optional, which differs from an empty string, so this also
  // proves the file was created.
  EXPECT_EQ(fs.FileBytes("/veldnode.dat"), std::string());
}

TEST(NodeEntry, EncodesAndDecodesEveryByte) {
  std::array<std::uint8_t, NodeEntry::kSize> bytes{};
  // 37 is odd, so the 41 values differ from each other modulo 256 and a swapped or dropped byte
  // would show. For i = 7 the sum is 270, stored as 14.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  EXPECT_EQ(NodeEntry::Decode(bytes).Encode(), bytes);
  EXPECT_EQ(EntryBytes(-1, 0, 1, "").substr(0, 6), std::string("\xFF\xFF\x00\x00\x01\x00", 6));
  NodeEntry entry;
  entry.zone = -2;
  entry.net = 250;
  entry.node = 10;
  EXPECT_EQ(entry.AddressText(), "-2:250/10");
}

}  // namespace
}  // namespace tarnwick::config
