// "-SETUP" run as a user runs it off a terminal: keys and answers from a pipe.
#include <string>

#include <gtest/gtest.h>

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
    const std::string keys = "c" + e + "a" + e + "2:250/10" + e + "g" + e + "c:\\fd\\in" + e + "k" + e + "i" + e +
                             "L" + e + "john smith" + e + "m" + e + e + "q" + e + "q";
    auto result = RunTarnwick({"-SETUP"}, dir.path(), keys);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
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
