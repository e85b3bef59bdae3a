/*
 * Pins the exact bytes of the activity log and the moments at which they reach the file. The first
 * tests cover the pure text functions; the fixture tests drive an ActivityLog through Open,
 * WriteLogLine and Close on an in-memory file system with a settable clock. The file's length at
 * Open decides between header and separator, and later pieces land at the append position the log
 * keeps itself.
 */
#include "run/activity_log.h"

#include <cerrno>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "doubles/fake_clock.h"
#include "doubles/memory_file_system.h"
#include "platform/clock.h"

namespace tarnwick::run {
namespace {

// The single-digit month, minute and second show the zero padding: 3, 5 and 9 print as 03, 05 and
// 09.
const platform::LocalTime kOpened{2000, 3, 15, 14, 5, 9};
const platform::LocalTime kLater{2000, 3, 15, 23, 59, 58};

// Spelled out rather than built with LogHeader, so that a changed byte in the format makes the
// tests fail.
const std::string kHeader = " << TARNWICK v2.2.1 Log Created on 03-15-2000 at 14:05:09 >>\r\n\r\n";

TEST(LogPieces, HeaderAndLineBytes) {
  EXPECT_EQ(LogHeader(kOpened), kHeader);
  const std::string message = "Updating Catagory File Entries";
  const std::string line = LogLine(kOpened, message);
  EXPECT_EQ(line, ">03-15-2000 14:05:09 VR220 Updating Catagory File Entries\r\n");
  // 29 is 1 for '>', 19 for date and time, 7 for the mark with its two spaces and 2 for CR LF.
  EXPECT_EQ(line.size(), message.size() + 29);
  const std::string wide(300, 'x');  // wider than a screen line: one log line all the same
  EXPECT_EQ(LogLine(kLater, wide), ">03-15-2000 23:59:58 VR220 " + wide + "\r\n");
}

// A line is read back as it was written; anything else in the file is
// no log line.
TEST(LogPieces, ALineReadsBackAsItWasWritten) {
  std::string written = LogLine(kLater, "Starting TARNWICK in INBOUND Mode");
  written.resize(written.size() - 2);  // the lines are read without their CR LF
  const std::optional<LoggedLine> read = ReadLogLine(written);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->when, "03-15-2000 23:59:58");
  EXPECT_EQ(read->message, "Starting TARNWICK in INBOUND Mode");
  // Exactly 27 bytes, 20 up to the end of the time and 7 for the mark: the shortest line accepted,
  // with an empty message.
  EXPECT_EQ(ReadLogLine(">03-15-2000 23:59:58 VR220 ")->message, "");

  const char* const notLines[] = {
      "",
      " << TARNWICK v2.2.1 Log Created on 03-15-2000 at 14:05:09 >>",
      ">03-15-2000 23:59:58 VR22",                    // cut short
      " 03-15-2000 23:59:58 VR220 Added 0 Records",   // no '>'
      ">03-15-2000 23:59:58 VR221 Added 0 Records",   // another program's mark
      ">03-15-2000 23:59:58  VR220 Added 0 Records",  // the mark one byte late
  };
  for (const char* line : notLines) EXPECT_FALSE(ReadLogLine(line).has_value()) << '"' << line << '"';
}

class ActivityLogTest : public ::testing::Test {
 protected:
  ActivityLogTest() { fs_.AddDirectory("/bbs/log"); }

  platform::MemoryFileSystem fs_;
  platform::FakeClock clock_{kOpened};
  // Holds references to fs_ and clock_, so it is declared after them: members are built in order
  // and destroyed in reverse.
  ActivityLog log_{fs_, clock_};
};

TEST_F(ActivityLogTest, HeaderForANewLogSeparatorForAnOldOne) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string afterOpen;
  };
  const std::string earlier = kHeader + ">03-14-2000 10:00:00 VR220 Starting TARNWICK in INBOUND Mode\r\n";
  const Case cases[] = {
      {"missing", std::nullopt, kHeader},
      {"empty", "", kHeader},
      {"one byte", "Z", "Z" + kHeader},
      {"two bytes", "\r\n", "\r\n\r\n"},
      {"an earlier run", earlier, earlier + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file system per case keeps one case's log from turning the next one's header into a
    // separator.
    platform::MemoryFileSystem fs;
    fs.AddDirectory("/bbs/log");
    if (c.before) fs.AddFile("/bbs/log/tarnwick.log", *c.before);
    ActivityLog log(fs, clock_);
    ASSERT_TRUE(log.Open("/bbs/log").ok());
    EXPECT_EQ(fs.FileBytes("/bbs/log/tarnwick.log"), c.afterOpen);
    clock_.Set(kLater);
    ASSERT_TRUE(log.WriteLogLine("Skipped 3 Duplicate Records").ok());
    EXPECT_EQ(fs.FileBytes("/bbs/log/tarnwick.log"),
              c.afterOpen + ">03-15-2000 23:59:58 VR220 Skipped 3 Duplicate Records\r\n");
    ASSERT_TRUE(log.Close().ok());
    EXPECT_EQ(fs.openFileCount(), 0);
    // The cases share the clock, and the next header must carry the time kOpened again.
    clock_.Set(kOpened);
  }
}

TEST_F(ActivityLogTest, EveryPieceIsInTheFileBeforeTheNextStep) {
  ASSERT_TRUE(log_.Open("/bbs/log").ok());
  EXPECT_EQ(fs_.FileBytes("/bbs/log/tarnwick.log"), kHeader);
  ASSERT_TRUE(log_.WriteLogLine("Starting TARNWICK in INBOUND Mode").ok());
  std::string expected = kHeader + ">03-15-2000 14:05:09 VR220 Starting TARNWICK in INBOUND Mode\r\n";
  EXPECT_EQ(fs_.FileBytes("/bbs/log/tarnwick.log"), expected) << "the log is still open";
  ASSERT_TRUE(log_.WriteLogLine("Added 0 Records to VELDRIS.DAT").ok());
  expected += ">03-15-2000 14:05:09 VR220 Added 0 Records to VELDRIS.DAT\r\n";
  EXPECT_EQ(fs_.FileBytes("/bbs/log/tarnwick.log"), expected);
  ASSERT_TRUE(log_.Close().ok());
  EXPECT_EQ(fs_.FileBytes("/bbs/log/tarnwick.log"), expected);
  EXPECT_TRUE(log_.Close().ok()) << "closing twice is harmless";
}

TEST_F(ActivityLogTest, OpensWithoutSharingAndFindsAnyCase) {
  fs_.AddFile("/bbs/log/TARNWICK.LOG", "old\r\n");
  // An upper-case DOS path with trailing blanks still finds the existing file. Its 5 bytes are
  // more than 1, so Open adds only the separator.
  ASSERT_TRUE(log_.Open("C:\\BBS\\LOG   ").ok());
  ASSERT_EQ(fs_.opens().size(), 1u);
  EXPECT_EQ(fs_.opens()[0].hostPath, "/bbs/log/TARNWICK.LOG");
  EXPECT_EQ(fs_.opens()[0].sharing, platform::Sharing::kCompatibility);
  EXPECT_EQ(fs_.FileBytes("/bbs/log/TARNWICK.LOG"), "old\r\n\r\n");
}

TEST_F(ActivityLogTest, BlankLogDirectoryMeansTheRoot) {
  ASSERT_TRUE(log_.Open("").ok());
  EXPECT_EQ(fs_.FileBytes("/tarnwick.log"), kHeader);
}

TEST_F(ActivityLogTest, MissingDirectoryFailsAndCreatesNothing) {
  // The failed open returns before file_ is set, so the log stays closed and no header is written.
  platform::Status status = log_.Open("/bbs/nolog");
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.IsNotFound()) << status.ToString();
  EXPECT_EQ(status.operation(), "open");
  EXPECT_EQ(fs_.openFileCount(), 0);
  EXPECT_EQ(fs_.HostFiles(), std::vector<std::string>{});
}

TEST_F(ActivityLogTest, FailedWriteIsReportedAndKeepsWhatWasWritten) {
  ASSERT_TRUE(log_.Open("/bbs/log").ok());
  ASSERT_TRUE(log_.WriteLogLine("first").ok());
  const std::optional<std::string> before = fs_.FileBytes("/bbs/log/tarnwick.log");
  // Armed after Open and the first line, because both of them write too. WritePiece advances the
  // append position only after a successful write, so a further line would start at the same
  // offset as the failed one.
  fs_.FailNext(platform::FileOperation::kWrite, ENOSPC);
  platform::Status status = log_.WriteLogLine("second");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.errorNumber(), ENOSPC);
  EXPECT_EQ(fs_.FileBytes("/bbs/log/tarnwick.log"), before);
}

}  // namespace
}  // namespace tarnwick::run
