// "-SETUP" run as a user runs it off a terminal: keys and answers from a pipe.
#include <string>

#include <gtest/gtest.h>

#include "platform/record_bytes.h"
#include "support/posix_process.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick {
namespace {

using support::ConfigImage;
using support::ExpectSameBytes;
using support::RunTarnwick;

TEST(SetupRun, KeysFromAPipeSaveAConfiguration) {
  // Carriage returns as a terminal sends them, and line feeds as a file holds them.
  for (const char* end : {"\r", "\n", "\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(end)));
    support::ScratchDir dir;
    const std::string e = end;
    const std::string keys = "c" + e + "a" + e + "2:250/10" + e + "g" + e + "c:\\fd\\in" + e + "k" + e + "i" + e + "L" +
                             e + "john smith" + e + "m" + e + e + "q" + e + "q";
    auto result = RunTarnwick({"-SETUP"}, dir.path(), keys);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // The defaults name DOS directories this host does not have: saved all
    // the same, and said so, off a terminal on standard error.
    EXPECT_EQ(result.err,
              "tarnwick: saved, but (C) VELDRIS Path C:\\VELDRIS: no such directory\n"
              "tarnwick: saved, but (D) IBBS Path C:\\VELDRIS\\IBBS: no such directory\n"
              "tarnwick: saved, but (E) Data Path C:\\VELDRIS\\IBBS\\DATA: no such directory\n"
              "tarnwick: saved, but (F) *.MSG Path C:\\FD\\NETMAIL: no such directory\n"
              "tarnwick: saved, but (G) File Path C:\\FD\\IN: no such directory\n"
              "tarnwick: saved, but (H) Logs Path C:\\VELDRIS\\IBBS\\LOG: no such directory\n");
    auto bytes = dir.ReadFile("tarnwick.cfg");
    ASSERT_TRUE(bytes.has_value());
    ConfigImage expected = support::DefaultConfigImage();
    expected.Text(0, 35, "2:250/10")
        .Text(310, 60, "C:\\FD\\IN")
        .Byte(430, 5)
        .Byte(433, 5)
        .Byte(434, 2)
        .Byte(436, 250)
        .Byte(438, 10)
        .Text(440, 35, "john smith");
    ExpectSameBytes(*bytes, expected.bytes());
  }
}

TEST(SetupRun, InputThatEndsEarlySavesNothing) {
  // Without a configuration: the file read is created empty, nothing more.
  {
    support::ScratchDir dir;
    auto result = RunTarnwick({"-SETUP"}, dir.path(), "c\ra\r2:250/10\rk\r");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(dir.ReadFile("tarnwick.cfg").value_or("missing"), "");
  }
  // Over a saved configuration: it stays as it was, even when input ends in
  // the middle of an edit.
  for (const char* keys : {"c\ra\r2:250/10\rk\r", "c\rl\rSomeone Else", "c\rx\r", ""}) {
    SCOPED_TRACE(keys);
    support::ScratchDir dir;
    support::WriteTestConfig(dir.path());
    const std::string before = *dir.ReadFile("tarnwick.cfg");
    auto result = RunTarnwick({"-SETUP"}, dir.path(), keys);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(*dir.ReadFile("tarnwick.cfg"), before);
  }
}

TEST(SetupRun, AnAddressThatCannotBeStoredIsNotSavedAndTheEditsStay) {
  support::ScratchDir dir;
  support::WriteTestConfig(dir.path());
  const std::string before = *dir.ReadFile("tarnwick.cfg");
  // The first Q is refused; the input then ends without another save.
  auto refused = RunTarnwick({"-SETUP"}, dir.path(), "c\ra\r1:100/70000\rq\r");
  EXPECT_EQ(refused.exitStatus, 0) << refused.err;
  EXPECT_EQ(*dir.ReadFile("tarnwick.cfg"), before);
  // Mending the address after the refusal saves the other edit made before it.
  auto mended = RunTarnwick({"-SETUP"}, dir.path(), "c\rm\rNew Board\ra\r1:100/70000\rq\ra\r1:100/7\rq\rq");
  EXPECT_EQ(mended.exitStatus, 0) << mended.err;
  const std::string after = *dir.ReadFile("tarnwick.cfg");
  EXPECT_EQ(after.substr(475, 9), "New Board");
  EXPECT_EQ(after.substr(0, 8), "1:100/7 ");
  EXPECT_EQ(after.substr(438, 2), std::string("\x07\x00", 2));
}

// Addresses the runs cannot work with are refused by Q, the edits kept;
// what was saved before stays byte for byte.
TEST(SetupRun, QRefusesAnAddressThatIsNoZoneNetNode) {
  struct Case {
    const char* keys;
    const char* refusal;
  };
  const Case cases[] = {
      {"c\ra\rhello\rq\r", "Not Saved: Network Address must be zone:net/node"},
      {"c\ra\r1:100\rq\r", "Not Saved: Network Address must be zone:net/node"},
      {"c\ra\r1:100/7.1\rq\r", "Not Saved: Network Address must be zone:net/node"},
      {"c\ra\r1:100/7 x\rq\r", "Not Saved: Network Address must be zone:net/node"},
      {"c\ra\r1:100/-7\rq\r", "Not Saved: Network Address must be zone:net/node"},
      {"c\ra\r1:100/40000\rq\r", "Not Saved: Network Address number outside -32768..32767"},
      {"c\rb\r1:100\rq\r", "Not Saved: Route To Address must be zone:net/node"},
      {"c\rb\rhello\rq\r", "Not Saved: Route To Address must be zone:net/node"},
      {"c\rb\r1:99999/1\rq\r", "Not Saved: Route To Address number outside -32768..32767"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    support::ScratchDir dir;
    support::WriteTestConfig(dir.path());
    const std::string before = *dir.ReadFile("tarnwick.cfg");
    auto result = RunTarnwick({"-SETUP"}, dir.path(), c.keys);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, std::string("tarnwick: ") + c.refusal + "\n");
    EXPECT_EQ(*dir.ReadFile("tarnwick.cfg"), before);
  }
}

TEST(SetupRun, QSavesUsableAddressesAndACoordinatorsUnusedRouteAddress) {
  support::ScratchDir dir;
  support::WriteTestConfig(dir.path());
  // Trailing blanks are no fault; at the co-ordinator (K on) item B shows
  // "USING NODELIST" and its text is not used, so it is not checked.
  auto result = RunTarnwick({"-SETUP"}, dir.path(), "c\ra\r2:250/10   \rb\rhello\rk\rq\rq");
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "") << "the test configuration's directories all exist";
  const std::string after = *dir.ReadFile("tarnwick.cfg");
  EXPECT_EQ(after.substr(0, 11), "2:250/10   ");
  EXPECT_EQ(after.substr(35, 6), "hello ");
  EXPECT_EQ(after.substr(438, 2), std::string("\x0a\x00", 2));
  // The same route-to address at a member node is refused.
  auto member = RunTarnwick({"-SETUP"}, dir.path(), "c\rk\rq\r");
  EXPECT_EQ(member.err, "tarnwick: Not Saved: Route To Address must be zone:net/node\n");
  EXPECT_EQ(*dir.ReadFile("tarnwick.cfg"), after);
}

TEST(SetupRun, ADirectoryThatCannotWorkIsSavedWithAWarning) {
  support::ScratchDir dir;
  support::WriteTestConfig(dir.path());
  dir.MakeDirectory("my data");
  dir.MakeDirectory("a,b");
  const std::string blank = dir.Path("my data").string();
  const std::string comma = dir.Path("a,b").string();
  const std::string missing = dir.Path("nowhere").string();
  auto result = RunTarnwick({"-SETUP"}, dir.path(), "c\re\r" + blank + "\rf\r" + comma + "\rh\r" + missing + "\rq\rq");
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::string upperBlank = platform::UpperAz(blank);
  const std::string upperComma = platform::UpperAz(comma);
  const std::string upperMissing = platform::UpperAz(missing);
  // The paths are stored upper-cased; the host's lower-case directories are
  // found all the same, by the DOS name rules.
  EXPECT_EQ(result.err, "tarnwick: saved, but (E) Data Path " + upperBlank + ": holds a blank or a comma\n" +
                            "tarnwick: saved, but (F) *.MSG Path " + upperComma + ": holds a blank or a comma\n" +
                            "tarnwick: saved, but (H) Logs Path " + upperMissing + ": no such directory\n");
  const std::string after = *dir.ReadFile("tarnwick.cfg");
  EXPECT_EQ(std::string(platform::TrimRight(after.substr(190, 60))), upperBlank.substr(0, 60));
  EXPECT_EQ(std::string(platform::TrimRight(after.substr(370, 60))), upperMissing.substr(0, 60));
}

TEST(SetupRun, AConfigurationThatCannotBeOpenedGivesThePlatformsReport) {
  support::ScratchDir dir;
  // A directory where TARNWICK.CFG should be: the open fails.
  dir.MakeDirectory("tarnwick.cfg");
  auto result = RunTarnwick({"-SETUP"}, dir.path(), "c\rq\rq");
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("tarnwick.cfg"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace tarnwick
