// The built program run as a mailer event or a cron line runs it: off a
// terminal, in its module directory.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <future>
#include <regex>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/posix_process.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"
#include "support/usage_text.h"

namespace tarnwick {
namespace {

using support::kUsageText;
using support::RunTarnwick;

// The sysop's line on standard output, compared whole. The reason for the failure goes to standard
// error and is checked apart from it.
const char kConfigurationMessage[] = " - Invalid Configuration Data, Run KESTUTIL -CONFIG\n";

// Used with regex_match, which must cover the whole text, so a run that logs one more line than
// the header fails. The digit classes check the form of date and time, not their range: month 19
// would still match. The version is spelled out here and again in the --version test.
const std::regex kHeaderPattern(
    " << TARNWICK v2\\.2\\.1 Log Created on [01][0-9]-[0-3][0-9]-[0-9]{4} at [0-2][0-9]:[0-5][0-9]:[0-5][0-9] "
    ">>\r\n\r\n");

// Directories count as entries too, but nothing below them is listed. The iterator gives names in
// no fixed order, hence the sort; a directory that does not exist throws and fails the test.
std::vector<std::string> Entries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(directory)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TarnwickBinary, UsageForAnEmptyTailAndEveryWrongSwitch) {
  // No argument at all and one empty argument are separate cases, and so are "-IBBSIN" "X" as two
  // arguments and "-IBBSIN X" as one. Two switches that are each right alone are wrong together.
  const std::vector<std::vector<std::string>> tails = {
      {},           {""},         {"   "},     {"-IBBSIN", "X"},  {"-IBBSIN X"}, {"/IBBSIN"}, {"IBBSIN"},
      {"-IBBSINX"}, {"/IBBSOUT"}, {"IBBSOUT"}, {"-SETUP", "NOW"}, {"/SETUP"},    {"SETUP"},   {"-IBBSIN", "-IBBSOUT"},
      {"--IBBSIN"}, {"-IBBS IN"}, {"-help"},
  };
  for (const auto& tail : tails) {
    std::string shown;
    // Brackets keep the argument boundaries visible in a failure: [-IBBSIN][X] against [-IBBSIN
    // X].
    for (const auto& a : tail) shown += "[" + a + "]";
    support::ScratchDir scratch;
    support::ProcessResult r = RunTarnwick(tail, scratch.path());
    // The directory holds no configuration, and a right switch would end with 1 there. Status 2
    // therefore shows that the tail is judged before the configuration is looked for.
    EXPECT_EQ(r.exitStatus, 2) << shown << ": a wrong or missing switch is a failure";
    EXPECT_EQ(r.out, kUsageText) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_TRUE(Entries(scratch.path()).empty()) << shown << ": no file is created";
  }
}

TEST(TarnwickBinary, UsageAskedForEndsWithStatusZero) {
  for (const char* help : {"-h", "-H", "--help", "-?", "/?"}) {
    support::ScratchDir scratch;
    support::ProcessResult r = RunTarnwick({help}, scratch.path());
    EXPECT_EQ(r.exitStatus, 0) << help;
    EXPECT_EQ(r.out, kUsageText) << help;
    EXPECT_EQ(r.err, "") << help;
    EXPECT_TRUE(Entries(scratch.path()).empty()) << help;
  }
  // A cron line goes on only after a run that worked.
  support::ScratchDir scratch;
  // The shell runs echo only after status 0, and otherwise ends with the status of the program
  // itself, so the 2 comes through unchanged.
  support::ProcessResult chained =
      support::RunProcess("/bin/sh", {"-c", support::TarnwickBinary().string() + " -IBBSOUTX && echo carried-on"},
                          {scratch.path(), "", std::chrono::seconds(30)});
  EXPECT_EQ(chained.exitStatus, 2);
  EXPECT_EQ(chained.out.find("carried-on"), std::string::npos);
}

TEST(TarnwickBinary, SwitchesInLowerCaseAndWithTrailingBlanksRun) {
  // Blanks are dropped on either side of the switch, and an empty second argument is ignored,
  // where the "X" of the usage test is not.
  for (const std::vector<std::string>& tail :
       std::vector<std::vector<std::string>>{{"-ibbsin"}, {"-IBBSIN   "}, {"  -IbbsOut"}, {"-IBBSOUT", ""}}) {
    std::string shown;
    for (const auto& a : tail) shown += "[" + a + "]";
    support::ScratchDir scratch;
    support::WriteTestConfig(scratch.path());
    support::ProcessResult r = RunTarnwick(tail, scratch.path());
    EXPECT_EQ(r.exitStatus, 0) << shown << r.err;
    EXPECT_EQ(r.out, "") << shown << ": the finishing end prints nothing off a terminal";
    EXPECT_EQ(r.err, "") << shown;
    std::optional<std::string> log = scratch.ReadFile("log/tarnwick.log");
    ASSERT_TRUE(log.has_value()) << shown;
    // With nothing queued and nothing received, the header is all that a first run writes.
    EXPECT_TRUE(std::regex_match(*log, kHeaderPattern)) << shown << ": " << *log;
  }
}

TEST(TarnwickBinary, MissingOrOneByteConfigurationGivesTheMessage) {
  // The three states are no file, an empty file and a file of one byte. The first has no value, so
  // nothing is written for it below.
  for (const std::optional<std::string>& config :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("1")}) {
    for (const char* word : {"-IBBSOUT", "-IBBSIN"}) {
      support::ScratchDir scratch;
      support::MakeTestDirectories(scratch.path());
      if (config) scratch.WriteFile("TARNWICK.CFG", *config);
      support::ProcessResult r = RunTarnwick({word}, scratch.path());
      EXPECT_EQ(r.exitStatus, 1) << word;
      EXPECT_EQ(r.out, kConfigurationMessage) << word;
      // The program reports its directory with symbolic links resolved, so the expected path has
      // to be made canonical as well.
      EXPECT_EQ(r.err, "tarnwick: no usable TARNWICK.CFG in " + std::filesystem::canonical(scratch.path()).string() +
                           ": run tarnwick -SETUP there\n")
          << word;
      std::optional<std::filesystem::path> cfg = support::FindIgnoringCase(scratch.path(), "TARNWICK.CFG");
      ASSERT_TRUE(cfg.has_value()) << "the open leaves an empty file behind";
      // A missing file is expected to be empty afterwards, and an existing one to keep its
      // content.
      EXPECT_EQ(support::ReadHostFile(*cfg), config.value_or(""));
      EXPECT_TRUE(Entries(scratch.Path("log")).empty()) << "no log";
      // With neither log nor lock file left behind, the configuration is shown to be checked
      // before either is made.
      EXPECT_FALSE(support::FindIgnoringCase(scratch.path(), "TARNWICK.LCK").has_value());
    }
  }
}

TEST(TarnwickBinary, ConfigurationCutShortIsNamedWithItsLength) {
  support::ScratchDir scratch;
  // Two bytes is the shortest file that gets this report; one byte still counts as no
  // configuration.
  scratch.WriteFile("tarnwick.cfg", "/t");
  support::ProcessResult r = RunTarnwick({"-IBBSIN"}, scratch.path());
  // The 508 missing bytes would read as 0: the run names the file cut short
  // instead of failing at a directory of zero bytes.
  EXPECT_NE(r.out.find("Invalid Configuration"), std::string::npos) << r.out;
  EXPECT_EQ(r.exitStatus, 1);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(r.err.rfind("tarnwick: TARNWICK.CFG holds 2 of its 510 bytes", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("<NUL>"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(*scratch.ReadFile("tarnwick.cfg"), "/t");
}

TEST(TarnwickBinary, VersionIsOneLineOnStandardOutput) {
  support::ScratchDir scratch;
  support::ProcessResult r = RunTarnwick({"--version"}, scratch.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out.rfind("tarnwick 2.2.1", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(r.err, "");
  // The same version and commit as tarnwickctl's, so that a sysop can tell
  // which build of the pair is installed.
  support::ProcessOptions inScratch;
  inScratch.workingDirectory = scratch.path();
  support::ProcessResult ctl = support::RunProcess(TARNWICK_CTL_BINARY, {"--version"}, inScratch);
  // Cutting off each program's own name leaves the version and what follows it, which must agree
  // to the last character.
  EXPECT_EQ(r.out.substr(std::string("tarnwick").size()), ctl.out.substr(std::string("tarnwickctl").size()))
      << r.out << ctl.out;
}

TEST(TarnwickBinary, MissingLogDirectoryEndsWithTheErrorReport) {
  support::ScratchDir scratch;
  config::ConfigRecord record = support::TestConfigRecord(scratch.path());
  support::MakeTestDirectories(scratch.path());
  // The record must be changed before it is written out. "nolog" is never created, while the other
  // directories exist, so the log is the only thing that can fail to open.
  platform::SetText(record.logDir, scratch.Path("nolog").string());
  support::WriteConfigFile(scratch.path(), record);
  support::ProcessResult r = RunTarnwick({"-IBBSIN"}, scratch.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  const std::string prefix = "tarnwick: open " + scratch.Path("nolog").string();
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with(": No such file or directory\n")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(TarnwickBinary, LogGrowsFromRunToRun) {
  support::ScratchDir scratch;
  support::WriteTestConfig(scratch.path());
  scratch.WriteFile("log/tarnwick.log", "X");  // one byte counts as a new log
  ASSERT_EQ(RunTarnwick({"-IBBSIN"}, scratch.path()).exitStatus, 0);
  ASSERT_EQ(RunTarnwick({"-IBBSOUT"}, scratch.path()).exitStatus, 0);
  std::optional<std::string> log = scratch.ReadFile("log/tarnwick.log");
  ASSERT_TRUE(log.has_value());
  // Guards the unsigned subtractions below, which would wrap round on a shorter log.
  ASSERT_GT(log->size(), 3u);
  EXPECT_EQ(log->front(), 'X');
  // The log is X, the header and the second run's CR LF. Leaving out 1 byte in front and 2 at the
  // end gives size - 3, exactly the header. Without the separator the slice would lose the
  // header's own last CR LF and not match, which the check of the last four bytes alone would not
  // notice.
  EXPECT_TRUE(std::regex_match(log->substr(1, log->size() - 3), kHeaderPattern)) << *log;
  EXPECT_EQ(log->substr(log->size() - 4), "\r\n\r\n") << "the second run adds the separator";
}

TEST(TarnwickBinary, SetupNeverTouchesTheLog) {
  support::ScratchDir scratch;
  support::WriteTestConfig(scratch.path());
  support::ProcessResult r = RunTarnwick({"-SETUP"}, scratch.path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Entries(scratch.Path("log")).empty());
}

// Two exchange runs of one module directory never overlap: while another
// holds TARNWICK.LCK, a run waits before it opens its log.
TEST(TarnwickBinary, SecondRunWaitsForTheFirst) {
  support::ScratchDir scratch;
  support::WriteTestConfig(scratch.path());
  const std::string lockPath = scratch.Path("tarnwick.lck").string();
  // Close-on-exec matters: a flock belongs to the open file, so a program that inherited this
  // descriptor would keep the lock alive after the close below and wait for itself.
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // The zeroed start and length, with SEEK_SET, cover the whole file however long it grows. The
  // word struct is needed because flock is also a function.
  struct flock hold {};
  hold.l_type = F_WRLCK;
  hold.l_whence = SEEK_SET;
  // Held both ways, whichever kind of lock the program takes.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  // This kind of lock belongs to the process, so it holds off the program started below but would
  // not hold off another thread of this test.
  ASSERT_EQ(fcntl(fd, F_SETLK, &hold), 0);

  // The async policy starts the run at once on its own thread; a deferred one would not start
  // before get().
  auto run = std::async(std::launch::async, [&] { return RunTarnwick({"-IBBSIN"}, scratch.path()); });
  // Not a timing target: if the run did not wait it would have written its
  // log long before this.
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
  // An expectation, not an assertion: returning here would skip the close, and the future's
  // destructor would then wait for a run that is still held up.
  EXPECT_FALSE(scratch.Exists("log/tarnwick.log")) << "the waiting run opened its log";
  close(fd);  // lets go of both kinds of lock
  // Must come after the close, since the run cannot finish while the lock is held.
  support::ProcessResult r = run.get();
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(scratch.Exists("log/tarnwick.log"));
}

}  // namespace
}  // namespace tarnwick
