// "-SETUP" on a real terminal: the program runs in a tmux pane of 80 x 25,
// keys are typed into it and the pane is read back as a user would see it.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/posix_process.h"
#include "support/scratch_dir.h"

namespace tarnwick {
namespace {

std::string TmuxPath() {
  for (const char* candidate : {"/usr/bin/tmux", "/usr/local/bin/tmux", "/bin/tmux"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

// A tmux server of its own, with one session running `command`; the server
// and everything in it go with the object.
class TmuxPane {
 public:
  TmuxPane(const std::filesystem::path& directory, const std::string& command) {
    static int serial = 0;
    socket_ = "tarnwick-setup-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    started_ = Tmux({"new-session", "-d", "-x", "80", "-y", "25", "-c", directory.string(), command}).exitStatus == 0;
  }
  ~TmuxPane() { Tmux({"kill-server"}); }

  bool started() const { return started_; }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }
  void Literal(const std::string& text) { Tmux({"send-keys", "-l", text}); }
  // The pane's rows (1 to 25), trailing blanks removed; with `escapes`, the
  // colour sequences as tmux shows them.
  std::vector<std::string> Rows(bool escapes = false) {
    std::vector<std::string> args = {"capture-pane", "-p"};
    if (escapes) args.push_back("-e");
    std::istringstream text(Tmux(args).out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(text, line);) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      rows.push_back(line);
    }
    rows.resize(25);
    return rows;
  }
  std::string Row(int row, bool escapes = false) { return Rows(escapes)[static_cast<std::size_t>(row - 1)]; }
  std::string Display(const std::string& format) {
    std::string out = Tmux({"display-message", "-p", format}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Polls the pane until `ready` holds for it; false after the time limit.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      if (ready(Rows())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitForRow(int row, const std::string& text) {
    return WaitFor(
        [&](const std::vector<std::string>& rows) { return rows[static_cast<std::size_t>(row - 1)] == text; });
  }
  std::string Picture() {
    std::string picture;
    for (const std::string& row : Rows()) picture += row + "\n";
    return picture;
  }

 private:
  support::ProcessResult Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-L", socket_, "-f", "/dev/null"});
    support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(10000);
    return support::RunProcess(TmuxPath(), args, options);
  }

  std::string socket_;
  bool started_ = false;
};

std::string Field(std::string_view text, std::size_t width) {
  std::string field(text);
  field.resize(width, ' ');
  return field;
}

std::string Entry(int zone, int net, int node, std::string_view name) {
  std::string bytes;
  for (int value : {zone, net, node}) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>((value >> 8) & 0xFF);
  }
  return bytes + Field(name, 35);
}

TEST(SetupTerminal, WalksBothMenusAndTheCompilerAndLeavesTheTerminalClean) {
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  support::ScratchDir dir;
  const std::string moduleDir = dir.path().string();
  if (moduleDir.size() > 60) GTEST_SKIP() << "scratch directory too long for a configured path";
  dir.WriteFile("veldnode.lst", "2:250/10\r\nFirst Board\r\n2:250/20\r\nSecond Board\r\n1:100/1\r\nHub\r\n");

  const std::string command = "stty -g > before.txt; '" + support::TarnwickBinary().string() +
                              "' -SETUP; echo \"[exit $?]\"; stty -g > after.txt; exec sleep 600";
  TmuxPane pane(dir.path(), command);
  ASSERT_TRUE(pane.started());

  // The main menu.
  ASSERT_TRUE(pane.WaitForRow(8, "Option:")) << pane.Picture();
  EXPECT_EQ(pane.Row(1), "TARNWICK Setup Utility v2.2.1");
  EXPECT_EQ(pane.Row(3), "(C) Configure TARNWICK");
  EXPECT_EQ(pane.Row(4), "(N) Nodelist Compiler");
  EXPECT_EQ(pane.Row(5), "(Q) Quit Setup");
  EXPECT_NE(pane.Row(3, true).find("\x1b[96mC\x1b[32m)\x1b[92m Configure TARNWICK"), std::string::npos)
      << pane.Row(3, true);
  EXPECT_EQ(pane.Display("#{cursor_y},#{cursor_x}"), "7,7");

  // C: the configuration menu with the defaults.
  pane.Keys({"c"});
  ASSERT_TRUE(pane.WaitForRow(1, "TARNWICK V2.2.1 Configuration Menu.")) << pane.Picture();
  ASSERT_TRUE(pane.WaitForRow(22, "Option:?")) << pane.Picture();
  EXPECT_EQ(pane.Row(9), "(G) File Path: C:\\FD\\FILE");

  // D and G with lower-case paths: stored and shown upper-cased.
  pane.Keys({"d", "Enter"});
  ASSERT_TRUE(pane.WaitForRow(22, "Full Path to TARNWICK [NO \\]: ?")) << pane.Picture();
  pane.Literal(moduleDir);
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForRow(22, "Option:?")) << pane.Picture();
  pane.Keys({"g", "Enter"});
  ASSERT_TRUE(pane.WaitForRow(22, "Path to Inbound Files Dir [NO \\]: ?")) << pane.Picture();
  pane.Literal("c:\\fd\\inx");
  pane.Keys({"BSpace"});  // Backspace edits the line
  ASSERT_TRUE(pane.WaitForRow(22, "Path to Inbound Files Dir [NO \\]: ? c:\\fd\\in")) << pane.Picture();
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForRow(9, "(G) File Path: C:\\FD\\IN")) << pane.Picture();
  std::string upperModuleDir = moduleDir;
  for (char& c : upperModuleDir) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  EXPECT_EQ(pane.Row(6), "(D) IBBS Path: " + upperModuleDir);

  // L as typed; text typed in UTF-8 is kept in code page 437 and shown back.
  pane.Keys({"l", "Enter"});
  ASSERT_TRUE(pane.WaitForRow(22, "Full Sysop Name : ?")) << pane.Picture();
  pane.Literal("J\u00fcrgen Smith");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForRow(14, "(L) Sysop Name: J\u00fcrgen Smith")) << pane.Picture();

  // K: the co-ordinator, and row 4 in light magenta.
  pane.Keys({"k", "Enter"});
  ASSERT_TRUE(pane.WaitForRow(13, "(K) Co Ordinator [Toggle]: YES")) << pane.Picture();
  EXPECT_EQ(pane.Row(4), "(B) Route To Address: USING NODELIST");
  EXPECT_NE(pane.Row(4, true).find("\x1b[95mUSING NODELIST"), std::string::npos) << pane.Row(4, true);

  // Q saves and shows the main menu; the default directories this host
  // lacks are named on row 23 (D, the module directory, is there).
  pane.Keys({"q", "Enter"});
  ASSERT_TRUE(pane.WaitForRow(1, "TARNWICK Setup Utility v2.2.1")) << pane.Picture();
  ASSERT_TRUE(pane.WaitForRow(23, "Saved. Check - not found: C E F G H")) << pane.Picture();
  EXPECT_NE(pane.Row(23, true).find("\x1b[91mSaved."), std::string::npos) << pane.Row(23, true);
  EXPECT_EQ(pane.Display("#{cursor_y},#{cursor_x}"), "7,7") << "back at the main menu's option";
  std::string expected(510, '\0');
  auto put = [&](std::size_t offset, std::size_t width, std::string_view text) {
    expected.replace(offset, width, Field(text, width));
  };
  put(0, 35, "0:0/0");
  put(35, 35, "0:0/0");
  put(70, 60, "C:\\VELDRIS");
  put(130, 60, upperModuleDir);
  put(190, 60, "C:\\VELDRIS\\IBBS\\DATA");
  put(250, 60, "C:\\FD\\NETMAIL");
  put(310, 60, "C:\\FD\\IN");
  put(370, 60, "C:\\VELDRIS\\IBBS\\LOG");
  expected[433] = 5;
  put(440, 35, "J\x81rgen Smith");
  put(475, 35, "BBS Name");
  auto saved = dir.ReadFile("tarnwick.cfg");
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(saved->size(), 510u);
  for (std::size_t i = 0; i < 510; ++i) {
    ASSERT_EQ(int(static_cast<unsigned char>((*saved)[i])), int(static_cast<unsigned char>(expected[i])))
        << "offset " << i;
  }

  // N: the compiler in the module directory just saved, then a key.
  pane.Keys({"n"});
  ASSERT_TRUE(pane.WaitForRow(9, "Press Any Key to Continue")) << pane.Picture();
  EXPECT_EQ(pane.Row(2), "Compiling Nodelist.... Please Wait");
  EXPECT_EQ(pane.Row(4), " Processing : 1:100/1");
  EXPECT_EQ(pane.Row(5), " BBS Name   : Hub");
  EXPECT_EQ(pane.Row(7), " 3 Entries Processed");
  EXPECT_EQ(*dir.ReadFile("veldnode.dat"),
            Entry(2, 250, 10, "First Board") + Entry(2, 250, 20, "Second Board") + Entry(1, 100, 1, "Hub"));
  pane.Keys({"Space"});
  ASSERT_TRUE(pane.WaitForRow(1, "TARNWICK Setup Utility v2.2.1")) << pane.Picture();

  // Q: the program ends with the screen cleared and the terminal as it was.
  pane.Keys({"q"});
  ASSERT_TRUE(pane.WaitForRow(1, "[exit 0]")) << pane.Picture();
  ASSERT_TRUE(pane.WaitFor([&](const std::vector<std::string>&) { return dir.Exists("after.txt"); }));
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(pane.Row(row), "") << row;
  // What the shell printed after the program is in the terminal's own colours.
  EXPECT_EQ(pane.Row(1, true).rfind("[exit 0]", 0), 0u) << pane.Row(1, true);
  EXPECT_EQ(pane.Display("#{cursor_flag}"), "1");
  EXPECT_EQ(dir.ReadFile("after.txt"), dir.ReadFile("before.txt"));
}

// Q refuses an address that is no zone:net/node on row 23 and keeps the
// edits; a failure of the file system then ends the setup with its error
// line on a line of its own below the screen, not inside the menu.
TEST(SetupTerminal, ARefusedSaveShowsOnRow23AndAnErrorLineStandsAloneBelowTheScreen) {
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  support::ScratchDir dir;
  const std::string command = "'" + support::TarnwickBinary().string() + "' -SETUP; echo \"[exit $?]\"; exec sleep 600";
  TmuxPane pane(dir.path(), command);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.WaitForRow(8, "Option:")) << pane.Picture();
  pane.Keys({"c"});
  ASSERT_TRUE(pane.WaitForRow(22, "Option:?")) << pane.Picture();
  pane.Keys({"a", "Enter"});
  ASSERT_TRUE(pane.WaitForRow(22, "Your Network Address :  ?")) << pane.Picture();
  pane.Literal("hello");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForRow(3, "(A) Your Network Address: hello")) << pane.Picture();
  pane.Keys({"q", "Enter"});
  ASSERT_TRUE(pane.WaitForRow(23, "Not Saved: Network Address must be zone:net/node")) << pane.Picture();
  EXPECT_EQ(pane.Row(1), "TARNWICK V2.2.1 Configuration Menu.");
  EXPECT_EQ(dir.ReadFile("tarnwick.cfg"), "") << "nothing saved";

  // Mended, but the configuration file can no longer be written.
  std::filesystem::remove(dir.Path("tarnwick.cfg"));
  dir.MakeDirectory("tarnwick.cfg");
  pane.Keys({"a", "Enter"});
  ASSERT_TRUE(pane.WaitForRow(22, "Your Network Address :  ?")) << pane.Picture();
  pane.Literal("2:250/10");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForRow(3, "(A) Your Network Address: 2:250/10")) << pane.Picture();
  pane.Keys({"q", "Enter"});
  ASSERT_TRUE(pane.WaitFor([](const std::vector<std::string>& rows) {
    for (const std::string& row : rows) {
      if (row.rfind("[exit 1]", 0) == 0) return true;
    }
    return false;
  })) << pane.Picture();
  const std::vector<std::string> rows = pane.Rows();
  int error = -1;
  for (int i = 0; i < 25; ++i) {
    if (rows[i].find("tarnwick: ") != std::string::npos && error < 0) error = i;
  }
  ASSERT_GE(error, 0) << pane.Picture();
  EXPECT_EQ(rows[error].rfind("tarnwick: open ", 0), 0u) << "at the start of a line of its own:\n" << pane.Picture();
  // The menu stays above it (scrolled by the lines below it).
  int menuEnd = -1;
  for (int i = 0; i < 25; ++i) {
    if (rows[i] == "(X) Exit NO Save") menuEnd = i;
  }
  EXPECT_GE(menuEnd, 0) << pane.Picture();
  EXPECT_LT(menuEnd, error);
  EXPECT_EQ(rows[error + 1], "[exit 1]") << pane.Picture();
}

// An 80-byte path typed at item H: row 23 says at once that 60 bytes are
// kept, and the save keeps them.
TEST(SetupTerminal, ATextLongerThanItsFieldIsNamedOnRow23) {
  if (TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  support::ScratchDir dir;
  const std::string command = "'" + support::TarnwickBinary().string() + "' -SETUP; echo \"[exit $?]\"; exec sleep 600";
  TmuxPane pane(dir.path(), command);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.WaitForRow(8, "Option:")) << pane.Picture();
  pane.Keys({"c"});
  ASSERT_TRUE(pane.WaitForRow(22, "Option:?")) << pane.Picture();
  pane.Keys({"h", "Enter"});
  ASSERT_TRUE(pane.WaitFor([](const std::vector<std::string>& rows) {
    return rows[21].rfind("Path to TARNWICK Log Files Dir", 0) == 0;
  })) << pane.Picture();
  const std::string typed = "/" + std::string(79, 'l');
  pane.Literal(typed);
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForRow(23, "Cut: (H) Logs Path keeps 60 of 80 bytes typed")) << pane.Picture();
  EXPECT_EQ(pane.Row(1), "TARNWICK V2.2.1 Configuration Menu.");
  pane.Keys({"a", "Enter"});
  ASSERT_TRUE(pane.WaitForRow(22, "Your Network Address :  ?")) << pane.Picture();
  EXPECT_EQ(pane.Row(23), "") << "the next answer clears the row";
  pane.Literal("2:250/10");
  pane.Keys({"Enter"});
  ASSERT_TRUE(pane.WaitForRow(3, "(A) Your Network Address: 2:250/10")) << pane.Picture();
  pane.Keys({"q", "Enter"});
  ASSERT_TRUE(pane.WaitForRow(1, "TARNWICK Setup Utility v2.2.1")) << pane.Picture();
  const std::optional<std::string> saved = dir.ReadFile("tarnwick.cfg");
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(saved->size(), 510u);
  std::string upper = typed.substr(0, 60);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  EXPECT_EQ(saved->substr(370, 60), upper);
}

}  // namespace
}  // namespace tarnwick
