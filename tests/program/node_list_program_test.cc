// Option N of "-SETUP" run off a terminal: the node list compiled in the
// module directory of the saved configuration.
#include <string>

#include <gtest/gtest.h>

#include "support/posix_process.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick {
namespace {

using support::RunTarnwick;

// Checks how the node list compiler turns address and name line pairs into the binary table, and
// when it must leave that table alone. Entry builds the expected record: three 16-bit numbers, low
// byte first, then a name cut or blank-padded to 35 bytes, 41 in total. The tests seed a fresh
// scratch directory, feed keys to the program, then compare exit status, error text and files byte
// for byte. A configuration has to be saved before the compile key does anything.
std::string Entry(int zone, int net, int node, std::string name) {
  std::string bytes;
  for (int value : {zone, net, node}) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>((value >> 8) & 0xFF);
  }
  name.resize(35, ' ');
  return bytes + name;
}

// Ten records make 410 bytes, more than the 123 of a three-entry result, so leftovers of an old
// table would show in a comparison.
std::string TenEntries() {
  std::string table;
  for (int i = 1; i <= 10; ++i) table += Entry(1, 100, i, "Old Board");
  return table;
}

// N, a key for the compiler's prompt, Q.
constexpr char kCompileKeys[] = "n q";

TEST(NodeListRun, CompilesThreePairsOverATenEntryTable) {
  support::ScratchDir dir;
  support::WriteTestConfig(dir.path());
  dir.WriteFile("VELDNODE.DAT", TenEntries());
  // Address and name lines alternate, so six lines give three records, expected in list order and
  // not sorted by zone.
  dir.WriteFile("VELDNODE.LST", "2:250/10\r\nFirst Board\r\n2:250/20\r\nSecond Board\r\n1:100/1\r\nHub\r\n");
  auto result = RunTarnwick({"-SETUP"}, dir.path(), kCompileKeys);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // The table kept its host name and holds exactly the three entries.
  EXPECT_EQ(*dir.ReadFile("VELDNODE.DAT"),
            Entry(2, 250, 10, "First Board") + Entry(2, 250, 20, "Second Board") + Entry(1, 100, 1, "Hub"));
  // A result written under a second, lower-case name would leave the old upper-case table beside
  // it.
  EXPECT_FALSE(dir.Exists("veldnode.dat"));
  EXPECT_FALSE(support::FindIgnoringCase(dir.path(), "VELDNODE.NEW").has_value());
}

TEST(NodeListRun, AMissingListIsNotLeftBehind) {
  // No list, an empty one and a lone 0x1A byte must end alike. The cast gives the braces one
  // element type; a bare nullptr would not deduce.
  for (const char* list : {static_cast<const char*>(nullptr), "", "\x1A"}) {
    support::ScratchDir dir;
    support::WriteTestConfig(dir.path());
    dir.WriteFile("veldnode.dat", TenEntries());
    if (list != nullptr) dir.WriteFile("veldnode.lst", list);
    auto result = RunTarnwick({"-SETUP"}, dir.path(), kCompileKeys);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Off a terminal the screen is not printed: the refusal is told here.
    EXPECT_EQ(result.err.rfind("tarnwick: File Not Found: ", 0), 0u) << result.err;
    EXPECT_TRUE(result.err.ends_with("VELDNODE.LST\n")) << result.err;
    // Where the test wrote a list itself, the run must have removed it.
    EXPECT_FALSE(support::FindIgnoringCase(dir.path(), "VELDNODE.LST").has_value());
    EXPECT_EQ(*dir.ReadFile("veldnode.dat"), TenEntries());
  }
}

TEST(NodeListRun, ARefusedListLeavesTheOldTable) {
  struct Case {
    const char* list;
    const char* refusal;
  };
  // A good first pair precedes each fault, so a table written pair by pair would already have
  // changed. 32768 is one past the signed 16-bit maximum.
  const Case cases[] = {
      {"2:250/10\r\nA\r\n2:250/11\r\n", "Line 3: address without its BBS name line (the list ends there)"},
      {"2:250/10\r\nA\r\n250/11\r\nB\r\n", "Line 3: not an address of the form zone:net/node"},
      {"2:250/10\r\nA\r\n2:250/32768\r\nB\r\n", "Line 3: a number outside -32768..32767 in the address"},
  };
  for (const Case& c : cases) {
    const char* list = c.list;
    SCOPED_TRACE(list);
    support::ScratchDir dir;
    support::WriteTestConfig(dir.path());
    dir.WriteFile("veldnode.dat", TenEntries());
    dir.WriteFile("veldnode.lst", list);
    auto result = RunTarnwick({"-SETUP"}, dir.path(), kCompileKeys);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Its two lines, on standard error off a terminal.
    EXPECT_EQ(result.err, std::string("tarnwick: ") + c.refusal + "\ntarnwick: VELDNODE.DAT left unchanged\n");
    EXPECT_EQ(*dir.ReadFile("veldnode.dat"), TenEntries());
    EXPECT_FALSE(support::FindIgnoringCase(dir.path(), "VELDNODE.NEW").has_value());
  }
}

TEST(NodeListRun, WithoutAConfigurationNothingIsTouched) {
  support::ScratchDir dir;
  dir.WriteFile("veldnode.lst", "2:250/10\r\nA\r\n");
  auto result = RunTarnwick({"-SETUP"}, dir.path(), kCompileKeys);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "tarnwick: No Configuration Saved: choose (C) Configure TARNWICK and save first\n");
  // Choosing N must not create a configuration merely by looking for one.
  EXPECT_FALSE(dir.Exists("tarnwick.cfg"));
  EXPECT_FALSE(dir.Exists("veldnode.dat"));
  EXPECT_EQ(*dir.ReadFile("veldnode.lst"), "2:250/10\r\nA\r\n");
}

TEST(NodeListRun, ConfiguredThroughTheSetupItCompilesInTheModuleDirectory) {
  // Configured through the setup itself: a co-ordinator whose module
  // directory is the current directory.
  support::ScratchDir dir;
  // C opens the configuration, A takes the address, D the directory, K switches the co-ordinator
  // on and Q saves; only then can N find a saved configuration.
  const std::string keys = "c\ra\r1:100/1\rd\r" + dir.path().string() + "\rk\rq\r" + kCompileKeys;
  // Bare line feeds here, against CR LF in the other lists: both line ends must be read.
  dir.WriteFile("veldnode.lst", "1:100/1\nHub\n1:100/2\nMember\n");
  auto result = RunTarnwick({"-SETUP"}, dir.path(), keys);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(*dir.ReadFile("veldnode.dat"), Entry(1, 100, 1, "Hub") + Entry(1, 100, 2, "Member"));
}

}  // namespace
}  // namespace tarnwick
