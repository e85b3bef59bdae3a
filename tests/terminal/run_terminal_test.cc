// The built program in a real terminal: a tmux pane of 80 x 25 with a shell,
// driven as a sysop would drive it. Shows that the status screen reaches the
// terminal with its box, block characters and colours, and that the terminal
// is as it was after each end.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/record_bytes.h"
#include "run/status_screen.h"
#include "support/posix_process.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

// The code page 437 characters of the status screen, as the terminal shows them.
std::string Utf8Of(std::uint8_t c) {
  switch (c) {
    case 0xDB:
      return "\u2588";
    case 0xDC:
      return "\u2584";
    case 0xDD:
      return "\u258C";
    case 0xDE:
      return "\u2590";
    case 0xDF:
      return "\u2580";
    case 0xDA:
      return "\u250C";
    case 0xBF:
      return "\u2510";
    case 0xC0:
      return "\u2514";
    case 0xD9:
      return "\u2518";
    case 0xC4:
      return "\u2500";
    case 0xB3:
      return "\u2502";
    default:
      return std::string(1, static_cast<char>(c));
  }
}

std::string Utf8(std::string_view cp437) {
  std::string out;
  for (char c : cp437) out += Utf8Of(static_cast<std::uint8_t>(c));
  return out;
}

// One row of a pane captured with its escape sequences: the characters of
// each cell and the foreground colour (0-15) each was drawn in.
struct PaneRow {
  std::vector<std::string> cells;
  std::vector<int> colours;
  std::string Text() const {
    std::string t;
    for (const auto& c : cells) t += c;
    return t;
  }
};

// An ANSI colour number (0-15) as the text-mode colour it shows: the two
// orders of red, green and blue differ (ANSI 1 red is text-mode 4).
int TextModeColour(int ansi) {
  static constexpr int kOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return (ansi & 8) | kOrder[ansi & 7];
}

// Reads the SGR sequences tmux writes in a capture: 30-37 and 90-97, bold
// as the bright half, 38;5;n, 0 and 39 back to the default (7). Colours are
// given in text-mode numbers.
std::vector<PaneRow> ParseCapture(const std::string& capture) {
  std::vector<PaneRow> rows(1);
  int base = 7;  // ANSI number
  bool bold = false;
  auto colour = [&] { return TextModeColour(base < 8 && bold ? base + 8 : base); };
  for (std::size_t i = 0; i < capture.size();) {
    const unsigned char c = static_cast<unsigned char>(capture[i]);
    if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else if (c == 0x1B && i + 1 < capture.size() && capture[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < capture.size() && !(capture[end] >= 0x40 && capture[end] <= 0x7E)) ++end;
      if (end < capture.size() && capture[end] == 'm') {
        std::vector<int> params;
        std::string number;
        for (std::size_t k = i + 2; k <= end; ++k) {
          if (k < end && capture[k] >= '0' && capture[k] <= '9') {
            number += capture[k];
          } else {
            params.push_back(number.empty() ? 0 : std::stoi(number));
            number.clear();
          }
        }
        for (std::size_t k = 0; k < params.size(); ++k) {
          const int p = params[k];
          if (p == 0) {
            base = 7;
            bold = false;
          } else if (p == 1) bold = true;
          else if (p == 22) bold = false;
          else if (p >= 30 && p <= 37) base = p - 30;
          else if (p == 39) base = 7;
          else if (p >= 90 && p <= 97) base = p - 90 + 8;
          else if (p == 38 && k + 2 < params.size() && params[k + 1] == 5) {
            base = params[k + 2] & 15;
            k += 2;
          }
        }
      }
      i = end + 1;
    } else {
      std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      rows.back().cells.push_back(capture.substr(i, length));
      rows.back().colours.push_back(colour());
      i += length;
    }
  }
  return rows;
}

class TmuxPane {
 public:
  explicit TmuxPane(const support::ScratchDir& scratch, int rows = 25) : socket_(scratch.Path("tmux.sock").string()) {
    ok_ = Tmux({"new-session", "-d", "-x", "80", "-y", std::to_string(rows), "-s", "tw", "-e", "LC_ALL=C.UTF-8",
                "/bin/sh"})
              .exitStatus == 0;
  }
  ~TmuxPane() { Tmux({"kill-server"}); }

  bool ok() const { return ok_; }

  void TypeLine(const std::string& line) {
    Tmux({"send-keys", "-t", "tw", "-l", line});
    Tmux({"send-keys", "-t", "tw", "Enter"});
  }
  std::string Capture(bool escapes) {
    std::vector<std::string> args = {"capture-pane", "-p", "-t", "tw"};
    if (escapes) args.push_back("-e");
    return Tmux(args).out;
  }
  // Captures (with escapes) until `text` shows, for at most `limit`.
  std::optional<std::string> WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      std::string capture = Capture(true);
      std::string plain;
      for (const PaneRow& row : ParseCapture(capture)) plain += row.Text() + "\n";
      if (plain.find(text) != std::string::npos) return capture;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  support::ProcessResult Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"LC_ALL=C.UTF-8", "tmux", "-u", "-f", "/dev/null", "-S", socket_});
    support::ProcessOptions options;
    options.timeout = std::chrono::seconds(20);
    return support::RunProcess("/usr/bin/env", args, options);
  }

  std::string socket_;
  bool ok_ = false;
};

bool HaveTmux() { return support::RunProcess("/bin/sh", {"-c", "command -v tmux"}, {}).exitStatus == 0; }

class RealTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    pane_.emplace(scratch_);
    ASSERT_TRUE(pane_->ok());
  }

  // Runs tarnwick in the pane with the terminal's settings taken before and
  // after; "rc=<status>" is echoed at the end.
  void StartRun(const std::string& tail) {
    pane_->TypeLine("cd " + scratch_.path().string() + " && stty -a > before.txt && " +
                    support::TarnwickBinary().string() + " " + tail + "; s=$?; stty -a > after.txt; echo \"rc=$s\"");
  }

  void ExpectTerminalRestored(const std::string& status) {
    ASSERT_TRUE(pane_->WaitFor("rc=" + status).has_value()) << pane_->Capture(false);
    EXPECT_EQ(scratch_.ReadFile("before.txt"), scratch_.ReadFile("after.txt")) << "stty -a differs";
    // The shell reads and echoes a typed line again.
    pane_->TypeLine("echo \"ok-$((40+2))\"");
    std::optional<std::string> after = pane_->WaitFor("ok-42");
    ASSERT_TRUE(after.has_value()) << pane_->Capture(false);
    EXPECT_NE(pane_->Capture(false).find("echo \"ok-$((40+2))\""), std::string::npos) << "typed text echoes";
  }

  support::ScratchDir scratch_;
  std::optional<TmuxPane> pane_;
};

TEST_F(RealTerminalTest, StatusScreenShowsBoxBlocksAndColours) {
  support::WriteTestConfig(scratch_.path());
  StartRun("-IBBSIN");
  // The picture stands during the final pause of one second; "To Node:" is
  // the last thing painted.
  std::optional<std::string> capture = pane_->WaitFor("To Node:");
  ASSERT_TRUE(capture.has_value()) << pane_->Capture(false);
  std::vector<PaneRow> rows = ParseCapture(*capture);
  ASSERT_GE(rows.size(), 21u);

  struct Text {
    int row;
    int column;
    int colour;
    std::string cp437;
  };
  std::vector<Text> expected;
  for (int i = 0; i < 4; ++i) expected.push_back({2 + i, 1, 5, run::BannerRows()[i]});
  expected.push_back({7, 22, 12, "Ver 2.2.1"});
  expected.push_back({8, 2, 2, "\xDA" + std::string(76, '\xC4') + "\xBF"});
  for (int row = 9; row <= 20; ++row) {
    expected.push_back({row, 2, 2, "\xB3"});
    expected.push_back({row, 79, 2, "\xB3"});
  }
  expected.push_back({21, 2, 2, "\xC0" + std::string(76, '\xC4') + "\xD9"});
  expected.push_back({11, 8, 10, "Records"});
  expected.push_back({13, 5, 11, "VELDRIS:"});
  expected.push_back({15, 6, 11, "New   :"});
  expected.push_back({17, 6, 11, "Dupes :"});
  expected.push_back({13, 50, 11, "To Node:"});

  for (const Text& t : expected) {
    const PaneRow& row = rows[t.row - 1];
    for (std::size_t i = 0; i < t.cp437.size(); ++i) {
      const std::size_t column = t.column + i;
      ASSERT_LE(column, row.cells.size()) << "row " << t.row << ": " << row.Text();
      EXPECT_EQ(row.cells[column - 1], Utf8Of(static_cast<std::uint8_t>(t.cp437[i])))
          << "row " << t.row << " column " << column;
      if (t.cp437[i] != ' ') {
        EXPECT_EQ(row.colours[column - 1], t.colour) << "row " << t.row << " column " << column;
      }
    }
  }
  EXPECT_EQ(rows[7].Text(), Utf8(" \xDA" + std::string(76, '\xC4') + "\xBF")) << "79 characters, column 80 empty";
  EXPECT_EQ(rows[0].Text(), "");
  ExpectTerminalRestored("0");
  // The finishing end cleared the picture away.
  EXPECT_EQ(pane_->Capture(false).find("Ver 2.2.1"), std::string::npos);
}

TEST_F(RealTerminalTest, UsageStaysOnTheScreenAfterTheQuickEnd) {
  StartRun("");
  ExpectTerminalRestored("2");  // a missing switch
  const std::string screen = pane_->Capture(false);
  EXPECT_NE(screen.find("<Usage>"), std::string::npos) << screen;
  EXPECT_NE(screen.find("-SETUP         TARNWICK Configuration"), std::string::npos) << screen;
}

// The rows of a plain capture.
std::vector<std::string> PlainRows(const std::string& capture) {
  std::vector<std::string> rows;
  for (const PaneRow& row : ParseCapture(capture)) rows.push_back(row.Text());
  return rows;
}

int RowHolding(const std::vector<std::string>& rows, const std::string& text, int from = 0) {
  for (int i = from; i < static_cast<int>(rows.size()); ++i) {
    if (rows[i].find(text) != std::string::npos) return i;
  }
  return -1;
}

// On a terminal larger than the screen model the usage text and the
// configuration message come as plain lines below the command, as any Linux
// tool prints them: no 80 x 25 block is painted over what stood there.
TEST(RealTerminalQuickEnds, UsageAndConfigurationMessageArePlainLinesBelowTheCommand) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  support::ScratchDir scratch;
  TmuxPane pane(scratch, 40);
  ASSERT_TRUE(pane.ok());
  // A short command line, so that it takes one row of the pane.
  pane.TypeLine("cd " + scratch.path().string() + " && ln -s " + support::TarnwickBinary().string() + " tw");
  for (const char* tail : {"-IBBSOUTX", "-IBBSIN"}) {
    SCOPED_TRACE(tail);
    const bool usage = std::string(tail) == "-IBBSOUTX";
    pane.TypeLine("clear; seq 101 110");
    ASSERT_TRUE(pane.WaitFor("110").has_value()) << pane.Capture(false);
    pane.TypeLine(std::string("./tw ") + tail + "; echo \"rc=$?\"");
    const std::string status = usage ? "rc=2" : "rc=1";
    ASSERT_TRUE(pane.WaitFor(status).has_value()) << pane.Capture(false);
    const std::vector<std::string> rows = PlainRows(pane.Capture(false));
    const int last = RowHolding(rows, "110");
    const int command = RowHolding(rows, std::string("./tw ") + tail);
    const int first = RowHolding(rows, usage ? "## VELDRIS Interbbs Module ver2.2.1" : "Invalid Configuration Data");
    ASSERT_GE(last, 0) << pane.Capture(false);
    EXPECT_EQ(RowHolding(rows, "101"), last - 9) << "the text before the run stays where it was";
    EXPECT_EQ(rows[last - 9], "101");
    EXPECT_GT(command, last) << pane.Capture(false);
    EXPECT_EQ(first, command + 1) << pane.Capture(false);
    if (usage) {
      EXPECT_EQ(RowHolding(rows, "-SETUP         TARNWICK Configuration"), first + 11) << pane.Capture(false);
    } else {
      EXPECT_EQ(rows[first], " - Invalid Configuration Data, Run KESTUTIL -CONFIG");
      EXPECT_EQ(RowHolding(rows, "tarnwick: no usable TARNWICK.CFG in"), first + 1) << pane.Capture(false);
    }
    EXPECT_GT(RowHolding(rows, status), first);
    std::filesystem::remove(scratch.Path("tarnwick.cfg"));
  }
}

// An error in the middle of an exchange run: the status screen stays, and
// the error line stands on a line of its own below it, not inside the frame.
TEST_F(RealTerminalTest, ErrorDuringARunStandsAloneBelowTheScreen) {
  config::ConfigRecord record = support::TestConfigRecord(scratch_.path());
  support::MakeTestDirectories(scratch_.path());
  platform::SetText(record.netmailDir, scratch_.Path("nomail").string());
  support::WriteConfigFile(scratch_.path(), record);
  StartRun("-IBBSOUT");
  ExpectTerminalRestored("1");
  const std::vector<std::string> rows = PlainRows(pane_->Capture(true));
  const int error = RowHolding(rows, "tarnwick: ");
  ASSERT_GE(error, 0) << pane_->Capture(false);
  EXPECT_EQ(rows[error].rfind("tarnwick: ", 0), 0u) << "at the start of its own line: " << rows[error];
  const int bottom = RowHolding(rows, "\u2514");
  EXPECT_GE(bottom, 0) << "the frame stays on the screen above";
  EXPECT_LT(bottom, error);
  for (int i = error; i < static_cast<int>(rows.size()); ++i) {
    EXPECT_EQ(rows[i].find("\u2502"), std::string::npos) << "nothing of the frame on or below the line: " << rows[i];
  }
  std::string screen = pane_->Capture(false);
  std::erase(screen, '\n');
  EXPECT_NE(screen.find(scratch_.Path("nomail").string()), std::string::npos) << screen;
}

TEST_F(RealTerminalTest, ErrorReportLeavesAUsableTerminal) {
  config::ConfigRecord record = support::TestConfigRecord(scratch_.path());
  support::MakeTestDirectories(scratch_.path());
  platform::SetText(record.logDir, scratch_.Path("nolog").string());
  support::WriteConfigFile(scratch_.path(), record);
  StartRun("-IBBSOUT");
  ExpectTerminalRestored("1");
  std::string screen = pane_->Capture(false);
  std::erase(screen, '\n');  // the line is longer than the pane is wide
  EXPECT_NE(screen.find("tarnwick: open " + scratch_.Path("nolog").string()), std::string::npos) << screen;
  EXPECT_NE(screen.find("No such file or directory"), std::string::npos) << screen;
}

}  // namespace
}  // namespace tarnwick
