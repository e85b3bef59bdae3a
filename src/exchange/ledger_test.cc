/*
 * Pins the text of TARNWICK.LDG and the behaviour of its writer and readers. The LedgerText tests
 * work on strings alone: formatting and parsing must undo each other, and text that breaks the
 * form must yield nothing. The FileLedgerTest cases run on a memory file system whose clock,
 * contents and faults the test sets, so what Record wrote can be compared byte for byte or read
 * back through ReadLedger. ScanLedger is measured against what ParseLedger makes of the same text.
 */
#include "exchange/ledger.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/memory_file_system.h"
#include "support/recording_log.h"

namespace tarnwick::exchange {
namespace {

using exchange::LedgerEntry;
using exchange::LedgerKind;
using exchange::LedgerRun;

TEST(LedgerText, UtcTimesBothWays) {
  // The dates sit on calendar edges: 2000 is a leap year and 2100 is not, so 47541 days after
  // 1970-01-01 is 1 March 2100. That last value also needs more than 31 bits.
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {{0, "1970-01-01T00:00:00Z"},          {951782400, "2000-02-29T00:00:00Z"},
               {1700000000, "2023-11-14T22:13:20Z"}, {1798761599, "2026-12-31T23:59:59Z"},
               {4107542400, "2100-03-01T00:00:00Z"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, UtcText(c.seconds));
    // An empty optional equals no number, so a text that fails to parse fails here too.
    EXPECT_EQ(c.seconds, ParseUtcText(c.text)) << c.text;
  }
  // One fault apiece: 29 February in a common year, month 13, a blank for the T, no Z, hour 24, a
  // letter among the digits.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2023-13-01T00:00:00Z", "2023-11-14 22:13:20Z",
                          "2023-11-14T22:13:20", "2023-11-14T24:00:00Z", "2023-1x-14T22:13:20Z"}) {
    EXPECT_FALSE(ParseUtcText(bad)) << bad;
  }
}

TEST(LedgerText, EveryRunAndKindReadsBackAsWritten) {
  // Counts that do not apply are nullopt and go out as "-". The coordinator-in entry has real
  // zeros, which must stay apart from "-".
  const std::vector<LedgerEntry> entries = {
      {LedgerRun::kMemberIn, "1:100/1", "VRO00007.003", LedgerKind::kEntries, 4, 3, 1, 1800, std::nullopt},
      {LedgerRun::kMemberIn, "1:100/1", "VRG00007.004", LedgerKind::kCategories, 40, std::nullopt, std::nullopt, 1480,
       std::nullopt},
      {LedgerRun::kMemberOut, "1:100/1", "VRI00007.001", LedgerKind::kEntries, 2, std::nullopt, std::nullopt, 900,
       "12.MSG"},
      {LedgerRun::kCoordinatorIn, "2:250/17", "VRI00017.999", LedgerKind::kEntries, 0, 0, 0, 1, std::nullopt},
      {LedgerRun::kCoordinatorOut, "1:100/5", "VRO00005.002", LedgerKind::kEntries, 7, std::nullopt, std::nullopt,
       3150, std::nullopt},
  };
  for (const LedgerEntry& entry : entries) {
    const std::string line = FormatLedgerLine(1700000000, entry);
    ASSERT_EQ('\n', line.back());
    // ParseLedgerLine takes a line without its LF, so the last character is cut off once the check
    // above has shown it is the LF.
    const std::optional<LedgerLine> back = ParseLedgerLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(1700000000, back->time);
    // Formatting the parsed entry again compares all ten fields at once. It shows only that the
    // two functions agree; the literal line after the loop fixes the text itself.
    EXPECT_EQ(line, FormatLedgerLine(back->time, back->entry));
  }
  EXPECT_EQ("2023-11-14T22:13:20Z coordinator-in 1:100/5 VRI00005.001 entries 4 3 1 1800 -\n",
            FormatLedgerLine(1700000000, {LedgerRun::kCoordinatorIn, "1:100/5", "VRI00005.001", LedgerKind::kEntries,
                                          4, 3, 1, 1800, std::nullopt}));
}

TEST(LedgerText, LinesThatAreNoRecordAreNotRead) {
  // After the empty line, each text differs from a good record in one way: nine fields, eleven
  // fields, an unknown run, a node without its "/node", an unknown kind, a count in letters, a
  // path as packet name, and two blanks in a row.
  for (const char* line : {
           "",
           "2023-11-14T22:13:20Z coordinator-in 1:100/5 VRI00005.001 entries 4 3 1 1800",  // cut short
           "2023-11-14T22:13:20Z coordinator-in 1:100/5 VRI00005.001 entries 4 3 1 1800 - x",
           "2023-11-14T22:13:20Z sideways 1:100/5 VRI00005.001 entries 4 3 1 1800 -",
           "2023-11-14T22:13:20Z coordinator-in 1:100 VRI00005.001 entries 4 3 1 1800 -",
           "2023-11-14T22:13:20Z coordinator-in 1:100/5 VRI00005.001 stamps 4 3 1 1800 -",
           "2023-11-14T22:13:20Z coordinator-in 1:100/5 VRI00005.001 entries four 3 1 1800 -",
           "2023-11-14T22:13:20Z coordinator-in 1:100/5 ../../etc/x entries 4 3 1 1800 -",
           "2023-11-14T22:13:20Z  coordinator-in 1:100/5 VRI00005.001 entries 4 3 1 1800 -",
       }) {
    EXPECT_FALSE(ParseLedgerLine(line)) << line;
  }
}

TEST(LedgerText, ATornLastLineAndAGarbledOneAreSkipped) {
  const std::string good = "2023-11-14T22:13:20Z member-in 1:100/1 VRO00007.003 entries 4 3 1 1800 -\n";
  const LedgerContents contents = ParseLedger(std::string(kLedgerFirstLine) + "\n" + good + "garbage\n" + good +
                                              "2023-11-14T22:13:21Z member-in 1:100/1 VRO0");
  EXPECT_TRUE(contents.known);
  EXPECT_EQ(2u, contents.lines.size());
  // The garbled line and the torn one make two; the first line is not counted as skipped.
  EXPECT_EQ(2u, contents.skipped);
  EXPECT_FALSE(ParseLedger("# TARNWICK.LDG 2 something new\n" + good).known);
  EXPECT_TRUE(ParseLedger("").lines.empty());
}

// Ledgers made here keep references to fs and log, and their warn callback holds this fixture, so
// they must not outlive it. As locals of a test body they are gone first.
class FileLedgerTest : public ::testing::Test {
 protected:
  FileLedgerTest() {
    fs.AddDirectory("/bbs/tarnwick");
    fs.SetCurrentDirectory("/bbs/tarnwick");
  }
  FileLedger MakeLedger() {
    // FileLedger cannot be copied or moved; returning the temporary directly builds it in the
    // caller's variable. A named local would not compile.
    return FileLedger(fs, log, [this](const std::string& text) { warnings.push_back(text); });
  }
  static LedgerEntry Entry(const char* packet) {
    return {LedgerRun::kMemberIn, "1:100/1", packet, LedgerKind::kEntries, 1, 1, 0, 450, std::nullopt};
  }
  platform::MemoryFileSystem fs;
  support::RecordingLog log;
  std::vector<std::string> warnings;
};

TEST_F(FileLedgerTest, FirstLineOnceThenOneLinePerRecord) {
  FileLedger ledger = MakeLedger();
  ledger.Record(Entry("VRO00007.001"));
  // 61 seconds change both the minute and the second, 22:13:20 to 22:14:21, so a time taken once
  // per run would show.
  fs.AdvanceTime(std::chrono::seconds(61));
  ledger.Record(Entry("VRO00007.002"));
  EXPECT_EQ(std::string(kLedgerFirstLine) +
                "\n"
                "2023-11-14T22:13:20Z member-in 1:100/1 VRO00007.001 entries 1 1 0 450 -\n"
                "2023-11-14T22:14:21Z member-in 1:100/1 VRO00007.002 entries 1 1 0 450 -\n",
            fs.FileBytes("/bbs/tarnwick/tarnwick.ldg"));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(warnings.empty());
}

TEST_F(FileLedgerTest, ALineAKillCutShortStaysApartFromTheNext) {
  // The file ends inside a record with no LF. Were the next record written straight behind "1:1",
  // the two would read as one garbled line and the new record would be lost as well.
  fs.AddFile("/bbs/tarnwick/tarnwick.ldg", std::string(kLedgerFirstLine) + "\n2023-11-14T22:13:20Z member-in 1:1");
  FileLedger ledger = MakeLedger();
  ledger.Record(Entry("VRO00007.002"));
  platform::Result<LedgerContents> contents = ReadLedger(fs);
  ASSERT_TRUE(contents.ok());
  ASSERT_EQ(1u, contents->lines.size());
  EXPECT_EQ("VRO00007.002", contents->lines[0].entry.packet);
  EXPECT_EQ(1u, contents->skipped);
}

// The ledger read a piece at a time reads as the whole text does: lines
// across the 64 KiB pieces, a line too long to be a record (held no longer
// than a record line), a torn last line.
TEST_F(FileLedgerTest, ScanReadsPieceByPieceAsTheWholeTextReads) {
  const std::string good = "2023-11-14T22:13:20Z member-in 1:100/1 VRO00007.003 entries 4 3 1 1800 -\n";
  std::string text = std::string(kLedgerFirstLine) + "\n";
  while (text.size() < 3 * 65536) text += good;
  // The 200000 bytes span several pieces without an LF, and good lines follow to show that the
  // scan finds its place again.
  text += std::string(200000, 'x') + "\n" + good + "# a note\n" + good + "2023-11-14T22:13:21Z member-in 1:1";
  fs.AddFile("/bbs/tarnwick/tarnwick.ldg", text);
  const LedgerContents whole = ParseLedger(text);
  std::uint64_t seen = 0;
  platform::Result<LedgerScan> scan = ScanLedger(fs, [&seen, &good](const LedgerLine& line) {
    ++seen;
    EXPECT_EQ(FormatLedgerLine(line.time, line.entry), good);
  });
  ASSERT_TRUE(scan.ok()) << scan.status().ToString();
  EXPECT_EQ(seen, whole.lines.size());
  EXPECT_EQ(scan->lines, whole.lines.size());
  EXPECT_EQ(scan->skipped, whole.skipped);
  // The overlong line and the torn last one; "# a note" is neither handed on nor counted.
  EXPECT_EQ(scan->skipped, 2u);
  EXPECT_TRUE(scan->known);

  fs.AddFile("/bbs/tarnwick/tarnwick.ldg", "# TARNWICK.LDG 2 something new\n" + good);
  // An unknown version is no error: the scan succeeds with known false, and even a well-formed
  // line behind that first line must not reach the callback.
  scan = ScanLedger(fs, [](const LedgerLine&) { ADD_FAILURE() << "a line of an unknown version"; });
  ASSERT_TRUE(scan.ok());
  EXPECT_FALSE(scan->known);
}

TEST_F(FileLedgerTest, AFailedWriteIsLoggedAndToldOnceAndTheRestIsNotTried) {
  const struct {
    const char* name;
    platform::FileOperation operation;
  } cases[] = {{"open", platform::FileOperation::kOpen}, {"write", platform::FileOperation::kWrite}};
  for (const auto& c : cases) {
    // Each case needs a fresh file system and ledger, because a ledger that has failed stays
    // failed.
    platform::MemoryFileSystem local;
    local.AddDirectory("/bbs/tarnwick");
    local.SetCurrentDirectory("/bbs/tarnwick");
    support::RecordingLog localLog;
    std::vector<std::string> told;
    FileLedger ledger(local, localLog, [&told](const std::string& text) { told.push_back(text); });
    // Only the next such operation fails. The second Record would find a working file system, so
    // the missing second line shows that the ledger itself gave up.
    local.FailNext(c.operation, ENOSPC);
    ledger.Record(Entry("VRO00007.001"));
    ledger.Record(Entry("VRO00007.002"));
    EXPECT_TRUE(ledger.failed()) << c.name;
    ASSERT_EQ(1u, localLog.lines.size()) << c.name;
    // Searching backwards from position 0 can match only at the start, so 0 means the logged line
    // begins with the prefix.
    EXPECT_EQ(0u, localLog.lines[0].rfind(kLedgerNotWritten, 0)) << localLog.lines[0];
    ASSERT_EQ(1u, told.size()) << c.name;
    EXPECT_NE(told[0].find("TARNWICK.LDG"), std::string::npos) << told[0];
    // A failed open may leave no file and a failed write may leave one, so both are accepted as
    // long as the second record is absent.
    const std::optional<std::string> left = local.FileBytes("/bbs/tarnwick/tarnwick.ldg");
    EXPECT_TRUE(!left || left->find("VRO00007.002") == std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::exchange
