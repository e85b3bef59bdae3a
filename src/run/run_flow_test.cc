/*
 * Drives the program from its argument list to its exit status and checks what it leaves behind:
 * terminal output, screen, standard error, files and the paths opened. The first test calls the
 * command word and the dispatch directly; the others go through RunProgram, by the fixture's Run
 * or, where each case needs its own terminal or file system, with a RunServices built in the loop.
 * The fixture's members live for one test, so two runs in one test share files, terminal and error
 * text. Configuration, clock and scripted keys must be in place before the run that uses them.
 */
#include "run/run_flow.h"

#include "build_info.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/fake_clock.h"
#include "doubles/memory_file_system.h"
#include "doubles/scripted_terminal.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/terminal.h"
#include "support/usage_text.h"

namespace tarnwick::run {
namespace {

// Each row goes through both steps because trailing blanks are handled in two places: CommandWord
// keeps them and ChooseRun drops them. So {"-IBBSIN", ""} joins to "-IBBSIN " and still runs
// inbound, while {"-IBBSIN", "X"} is a different whole word and gives the usage screen.
TEST(CommandWord, JoinsTrimsAndUpperCases) {
  struct Case {
    std::vector<std::string> args;
    const char* word;
    RunChoice choice;
  };
  // The joining blank goes in before every argument but the first, even round an empty one: {"",
  // "-IBBSIN"} becomes " -IBBSIN" and loses that blank to the left trim.
  const Case cases[] = {
      {{}, "", RunChoice::kUsage},
      {{""}, "", RunChoice::kUsage},
      {{"   "}, "", RunChoice::kUsage},
      {{"-IBBSOUT"}, "-IBBSOUT", RunChoice::kOutbound},
      {{"-IBBSIN"}, "-IBBSIN", RunChoice::kInbound},
      {{"-SETUP"}, "-SETUP", RunChoice::kSetup},
      {{"-ibbsin"}, "-IBBSIN", RunChoice::kInbound},
      {{"-IbbsOut"}, "-IBBSOUT", RunChoice::kOutbound},
      {{"-IBBSIN   "}, "-IBBSIN   ", RunChoice::kInbound},
      {{"  -setup"}, "-SETUP", RunChoice::kSetup},
      {{"-IBBSIN", ""}, "-IBBSIN ", RunChoice::kInbound},
      {{"", "-IBBSIN"}, "-IBBSIN", RunChoice::kInbound},
      {{"-IBBSIN", "X"}, "-IBBSIN X", RunChoice::kUsage},
      {{"-IBBSIN X"}, "-IBBSIN X", RunChoice::kUsage},
      {{"/IBBSIN"}, "/IBBSIN", RunChoice::kUsage},
      {{"IBBSIN"}, "IBBSIN", RunChoice::kUsage},
      {{"-IBBSINX"}, "-IBBSINX", RunChoice::kUsage},
      {{"-IBBS"}, "-IBBS", RunChoice::kUsage},
      {{"- IBBSIN"}, "- IBBSIN", RunChoice::kUsage},
      {{"-IBBSIN\t"}, "-IBBSIN\t", RunChoice::kUsage},  // only blanks are trimmed
      {{"-\xE9tup"}, "-\xE9TUP", RunChoice::kUsage},    // only a-z change case
  };
  for (const Case& c : cases) {
    // The brackets keep {}, {""} and {"   "} apart in a failure message, since all three give the
    // same empty command word.
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(CommandWord(c.args), c.word) << shown;
    EXPECT_EQ(ChooseRun(CommandWord(c.args)), c.choice) << shown;
  }
}

using support::kUsageText;

// A whole program run on the memory file system: the module directory
// /bbs/ibbs, the other directories below /bbs.
class RunFlowTest : public ::testing::Test {
 protected:
  // These are the host side of the DOS paths in UsableConfig: C:\BBS\LOG there is /bbs/log here,
  // so a directory added to one belongs in the other. The current directory matters because the
  // run lock and the listings are opened by bare name and land in it.
  RunFlowTest() {
    for (const char* d : {"/bbs/ibbs", "/bbs/veldris", "/bbs/data", "/bbs/netmail", "/bbs/inbound", "/bbs/log"}) {
      fs_.AddDirectory(d);
    }
    fs_.SetCurrentDirectory("/bbs/ibbs");
  }

  void WriteConfig(const config::ConfigRecord& record) {
    const auto bytes = record.Encode();
    fs_.AddFile("/bbs/ibbs/tarnwick.cfg", std::string(bytes.begin(), bytes.end()));
  }
  // Tests that need a broken configuration change a copy of this record or its encoded bytes, so
  // they differ from a working run only in that change. The own address stands here twice, as the
  // text 1:100/2 and as the numbers 1, 100 and 2.
  config::ConfigRecord UsableConfig() {
    config::ConfigRecord r;
    platform::SetText(r.ownAddress, "1:100/2");
    platform::SetText(r.routeAddress, "1:100/1");
    platform::SetText(r.listDir, "C:\\BBS\\VELDRIS");
    platform::SetText(r.moduleDir, "C:\\BBS\\IBBS");
    platform::SetText(r.dataDir, "C:\\BBS\\DATA");
    platform::SetText(r.netmailDir, "C:\\BBS\\NETMAIL");
    platform::SetText(r.inboundDir, "C:\\BBS\\INBOUND");
    platform::SetText(r.logDir, "C:\\BBS\\LOG");
    r.ownZone = 1;
    r.ownNet = 100;
    r.ownNode = 2;
    return r;
  }

  int Run(const std::vector<std::string>& args) {
    RunServices services{fs_, console_, clock_, errors_};
    return RunProgram(args, services);
  }

  // One entry for each open, in the order they happened, so a file opened twice is listed twice.
  std::vector<std::string> OpenedPaths() const {
    std::vector<std::string> paths;
    for (const auto& o : fs_.opens()) paths.push_back(o.hostPath);
    return paths;
  }

  platform::MemoryFileSystem fs_;
  platform::ScriptedTerminal terminal_;
  // Must stay below terminal_: members are initialised in the order of declaration, and the
  // console is built on the terminal.
  platform::Console console_{terminal_};
  // A fixed time lets the log heading be compared as whole text: it reads 03-15-2000 at 14:05:09.
  platform::FakeClock clock_{platform::LocalTime{2000, 3, 15, 14, 5, 9}};
  std::ostringstream errors_;
};

// Help asked for and a wrong switch print the same screen and differ only in the exit status, 0
// against 2. The help switches are compared whole as well, so "-help" and "-h x" count as wrong.
TEST_F(RunFlowTest, UsageScreenTouchesNoFile) {
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
  };
  const Case cases[] = {
      {{}, 2},        {{"-IBBSIN", "X"}, 2}, {{"/IBBSIN"}, 2}, {{"IBBSIN"}, 2}, {{"-h"}, 0},
      {{"-H"}, 0},    {{"--help"}, 0},       {{"-?"}, 0},      {{"/?"}, 0},     {{" --HELP "}, 0},
      {{"-help"}, 2}, {{"-h", "x"}, 2},      {{"?"}, 2},
  };
  for (const Case& c : cases) {
    const std::vector<std::string>& args = c.args;
    platform::ScriptedTerminal terminal;
    platform::Console console(terminal);
    RunServices services{fs_, console, clock_, errors_};
    EXPECT_EQ(RunProgram(args, services), c.exitStatus) << CommandWord(args);
    EXPECT_EQ(terminal.output(), kUsageText) << "printed as plain lines off a terminal";
    // Row 10 is the tenth usage line, the one for -IBBSOUT: 8 characters and 7 blanks put the
    // description at index 15, counted from 0.
    EXPECT_EQ(console.screen().RowText(10).find("Process"), 15u) << "the description starts in column 16";
    EXPECT_EQ(console.screen().colour(), 7);
    EXPECT_GE(terminal.restoreCount(), 1);
  }
  // fs_ is shared by all the cases above, so a single open in one of them fails here.
  EXPECT_TRUE(fs_.opens().empty());
  EXPECT_EQ(fs_.HostFiles(), std::vector<std::string>{});
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(RunFlowTest, VersionLineTouchesNoFile) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{" --VERSION "}}) {
    platform::ScriptedTerminal terminal;
    platform::Console console(terminal);
    RunServices services{fs_, console, clock_, errors_};
    EXPECT_EQ(RunProgram(args, services), 0) << CommandWord(args);
    EXPECT_EQ(terminal.output(), VersionLine() + "\n");
    // rfind with position 0 can match only at the start of the text, which makes this a test for a
    // prefix; the checks of errors_ below use the same form.
    EXPECT_EQ(VersionLine().rfind("tarnwick 2.", 0), 0u) << VersionLine();
  }
  // The commit as tarnwickctl --version gives it, when the build knew it.
  if (kBuildCommit[0] != '\0') {
    EXPECT_NE(VersionLine().find(std::string(" (git ") + kBuildCommit + ")"), std::string::npos) << VersionLine();
  }
  // A second argument or a single dash makes another whole word, which ChooseRun lets fall through
  // to the usage screen.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version", "x"}, std::vector<std::string>{"-version"}}) {
    platform::ScriptedTerminal terminal;
    platform::Console console(terminal);
    RunServices services{fs_, console, clock_, errors_};
    EXPECT_EQ(RunProgram(args, services), 2) << "the usage screen: " << CommandWord(args);
    EXPECT_EQ(terminal.output(), kUsageText);
  }
  EXPECT_TRUE(fs_.opens().empty());
  EXPECT_EQ(errors_.str(), "");
}

// No file, an empty file and a single byte are all below the 2 bytes that count as a
// configuration. LoadRunSettings then returns nothing before it takes the lock or opens the log,
// which is why neither file may appear.
TEST_F(RunFlowTest, UnusableConfigurationGivesTheMessageAndNoLog) {
  for (const std::optional<std::string>& config :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("\x05")}) {
    platform::MemoryFileSystem fs;
    fs.AddDirectory("/bbs/ibbs");
    fs.SetCurrentDirectory("/bbs/ibbs");
    if (config) fs.AddFile("/bbs/ibbs/TARNWICK.CFG", *config);
    platform::ScriptedTerminal terminal;
    platform::Console console(terminal);
    std::ostringstream errors;
    RunServices services{fs, console, clock_, errors};
    EXPECT_EQ(RunProgram({"-IBBSOUT"}, services), 1);
    EXPECT_EQ(terminal.output(), std::string(kInvalidConfigurationMessage) + "\n");
    EXPECT_EQ(errors.str(), "tarnwick: no usable TARNWICK.CFG in /bbs/ibbs: run tarnwick -SETUP there\n");
    // Reading the configuration creates a missing file, empty and with a lower-case name; a file
    // already there keeps its own spelling.
    const std::string cfg = config ? "/bbs/ibbs/TARNWICK.CFG" : "/bbs/ibbs/tarnwick.cfg";
    EXPECT_EQ(fs.HostFiles(), std::vector<std::string>{cfg}) << "no log, no lock file";
    EXPECT_EQ(fs.FileBytes(cfg), config.value_or("")) << "the file is left as it was";
    EXPECT_EQ(fs.openFileCount(), 0);
  }
}

// A configuration cut short or with a byte no path holds: the run ends with
// the configuration message before it locks, logs or makes anything, and
// says on standard error what is wrong, how many bytes the file holds and
// what mends it.
TEST_F(RunFlowTest, ConfigurationCutShortOrDamagedIsNamedAndNothingRuns) {
  const std::array<std::uint8_t, config::ConfigRecord::kSize> whole = UsableConfig().Encode();
  const std::string wholeBytes(whole.begin(), whole.end());
  std::string nulInLogs = wholeBytes;
  nulInLogs[370 + 5] = '\0';  // item H, its sixth byte
  std::string escapeInData = wholeBytes;
  // Item E begins at offset 190, so this is its first byte, reported as position 1.
  escapeInData[190] = '\x1b';
  struct Case {
    const char* name;
    std::string bytes;
    std::string line;
  };
  // The lengths include both edges: 2 bytes is the shortest file not taken for a missing
  // configuration, and 509 is one short of whole. Each line is only a part of the expected message
  // and is searched for, not compared whole.
  const Case cases[] = {
      {"200 bytes", wholeBytes.substr(0, 200),
       "tarnwick: TARNWICK.CFG holds 200 of its 510 bytes (in /bbs/ibbs): it was cut short"},
      {"2 bytes", wholeBytes.substr(0, 2), "tarnwick: TARNWICK.CFG holds 2 of its 510 bytes (in /bbs/ibbs)"},
      {"509 bytes", wholeBytes.substr(0, 509), "tarnwick: TARNWICK.CFG holds 509 of its 510 bytes"},
      {"zero byte in H", nulInLogs,
       "tarnwick: TARNWICK.CFG (510 bytes) is damaged: item H (Logs Path) holds the byte 0x00 at position 6 of its "
       "60 (in /bbs/ibbs): no path holds such a byte, so no run can use the directory; set item H again"},
      {"escape in E", escapeInData, "item E (Data Path) holds the byte 0x1B at position 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* mode : {"-IBBSIN", "-IBBSOUT"}) {
      platform::MemoryFileSystem fs;
      fs.AddDirectory("/bbs/ibbs");
      // The log directory exists, so a missing log shows that the run ended early and not that
      // opening the log failed.
      fs.AddDirectory("/bbs/log");
      fs.SetCurrentDirectory("/bbs/ibbs");
      fs.AddFile("/bbs/ibbs/TARNWICK.CFG", c.bytes);
      platform::ScriptedTerminal terminal;
      platform::Console console(terminal);
      std::ostringstream errors;
      RunServices services{fs, console, clock_, errors};
      EXPECT_EQ(RunProgram({mode}, services), 1);
      EXPECT_EQ(terminal.output(), std::string(kInvalidConfigurationMessage) + "\n");
      const std::string said = errors.str();
      EXPECT_NE(said.find(c.line), std::string::npos) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one line";
      EXPECT_EQ(said.find("<NUL>"), std::string::npos);
      EXPECT_EQ(fs.HostFiles(), std::vector<std::string>{"/bbs/ibbs/TARNWICK.CFG"}) << "no log, no lock file";
      EXPECT_EQ(fs.FileBytes("/bbs/ibbs/TARNWICK.CFG"), c.bytes) << "the file is left as it was";
      EXPECT_EQ(fs.openFileCount(), 0);
    }
  }
}

// The order of opens is the order of the run: the configuration is read once to look for damage
// and once for its settings, then the lock is taken, then the log is opened. With the lock first,
// a second run waits before it touches the log.
TEST_F(RunFlowTest, ExchangeRunLocksOpensTheLogPaintsAndFinishes) {
  WriteConfig(UsableConfig());
  terminal_.SetEndOfInput(false);  // a terminal where nobody presses a key
  EXPECT_EQ(Run({"-ibbsin  "}), 0);
  // With nothing received the inbound run only makes its listing and reads
  // it for the packets.
  EXPECT_EQ(OpenedPaths(),
            (std::vector<std::string>{"/bbs/ibbs/tarnwick.cfg", "/bbs/ibbs/tarnwick.cfg", "/bbs/ibbs/tarnwick.lck",
                                      "/bbs/log/tarnwick.log", "/bbs/ibbs/dir-inb.dat", "/bbs/ibbs/dir-inb.dat"}));
  for (const auto& o : fs_.opens()) EXPECT_EQ(o.sharing, platform::Sharing::kCompatibility) << o.hostPath;
  EXPECT_EQ(fs_.FileBytes("/bbs/log/tarnwick.log"),
            " << TARNWICK v2.2.1 Log Created on 03-15-2000 at 14:05:09 >>\r\n\r\n");
  // With no key pressed, PauseForKey uses up the whole of kFinalPause.
  EXPECT_EQ(terminal_.waited(), std::chrono::milliseconds(1000)) << "the final pause";
  EXPECT_EQ(console_.screen().PlainText(), "") << "the finishing end clears the screen";
  EXPECT_EQ(console_.screen().colour(), 7);
  // FinishRun, unlike QuitRun, does not call ShowFinalScreen.
  EXPECT_EQ(terminal_.output(), "") << "the finishing end prints nothing off a terminal";
  EXPECT_EQ(fs_.openFileCount(), 0) << "log and lock closed";
  EXPECT_GE(terminal_.restoreCount(), 1);
  EXPECT_EQ(errors_.str(), "");
}

// The key is typed before the run starts and is still unread when the final pause begins, so the
// pause ends without any waiting.
TEST_F(RunFlowTest, KeyEndsTheFinalPause) {
  WriteConfig(UsableConfig());
  terminal_.SetEndOfInput(false);
  terminal_.Type("x");
  EXPECT_EQ(Run({"-IBBSOUT"}), 0);
  EXPECT_EQ(terminal_.waited(), std::chrono::milliseconds(0));
}

// The clock moves on a day to show that the second run writes no new heading: the text keeps the
// date of the first and gains only one more line end.
TEST_F(RunFlowTest, SecondRunAppendsBehindASeparator) {
  WriteConfig(UsableConfig());
  ASSERT_EQ(Run({"-IBBSIN"}), 0);
  clock_.Set(platform::LocalTime{2000, 3, 16, 1, 2, 3});
  ASSERT_EQ(Run({"-IBBSOUT"}), 0);
  EXPECT_EQ(fs_.FileBytes("/bbs/log/tarnwick.log"),
            " << TARNWICK v2.2.1 Log Created on 03-15-2000 at 14:05:09 >>\r\n\r\n\r\n");
}

TEST_F(RunFlowTest, TwoByteConfigurationIsTakenForOneCutShort) {
  fs_.AddFile("/bbs/ibbs/tarnwick.cfg", "/b");  // everything else would read as 0
  EXPECT_EQ(Run({"-IBBSIN"}), 1);
  // Not "no configuration": the file holds one, cut short, and the line says so.
  EXPECT_EQ(errors_.str().rfind("tarnwick: TARNWICK.CFG holds 2 of its 510 bytes", 0), 0u) << errors_.str();
  // The report of a failed open starts with "open "; its absence shows that the run stopped before
  // it tried a directory taken from the damaged file.
  EXPECT_EQ(errors_.str().find("open "), std::string::npos) << errors_.str();
}

// LoadRunSettings opens the log before it resumes rendering and paints, so a failure there leaves
// the screen blank and reaches ReportFatal through the returned status.
TEST_F(RunFlowTest, MissingLogDirectoryIsReportedBeforeTheScreenIsPainted) {
  config::ConfigRecord r = UsableConfig();
  platform::SetText(r.logDir, "C:\\BBS\\NOLOG");
  WriteConfig(r);
  EXPECT_EQ(Run({"-IBBSIN"}), 1);
  const std::string report = errors_.str();
  EXPECT_EQ(report.rfind("tarnwick: open /bbs/", 0), 0u) << report;
  // The report is upper-cased first, so the check does not depend on the case in which the missing
  // directory is named.
  EXPECT_NE(platform::UpperAz(report).find("/BBS/NOLOG"), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with(": No such file or directory\n")) << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << "one line";
  EXPECT_EQ(console_.screen().PlainText(), "") << "the status screen is not painted";
  EXPECT_GE(terminal_.restoreCount(), 1);
  EXPECT_EQ(terminal_.output(), "");
}

TEST_F(RunFlowTest, FailedConfigurationOpenIsReported) {
  // This applies to the next open, which in an exchange run is the first look at the
  // configuration; an open put between here and Run would use it up.
  fs_.FailNext(platform::FileOperation::kOpen, EACCES);
  EXPECT_EQ(Run({"-IBBSOUT"}), 1);
  EXPECT_EQ(errors_.str().rfind("tarnwick: open ", 0), 0u) << errors_.str();
  EXPECT_NE(errors_.str().find("Permission denied"), std::string::npos) << errors_.str();
}

// RunSetupSwitch is not handed the log, and the run lock is taken only in LoadRunSettings, so
// neither file may turn up among the opens.
TEST_F(RunFlowTest, SetupNeverOpensTheLog) {
  WriteConfig(UsableConfig());
  EXPECT_EQ(Run({"-setup"}), 0);
  for (const std::string& path : OpenedPaths()) {
    EXPECT_EQ(path.find("tarnwick.log"), std::string::npos) << path;
    EXPECT_EQ(path.find("tarnwick.lck"), std::string::npos) << path;
  }
  EXPECT_FALSE(fs_.FileBytes("/bbs/log/tarnwick.log").has_value());
  EXPECT_EQ(console_.screen().PlainText(), "") << "the setup's quit clears the screen";
  EXPECT_EQ(console_.screen().colour(), 7);
  EXPECT_EQ(errors_.str(), "");
}

}  // namespace
}  // namespace tarnwick::run
