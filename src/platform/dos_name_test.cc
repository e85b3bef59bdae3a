#include "platform/dos_name.h"

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

TEST(DosName, SplitsDrivesSeparatorsAndRelativePaths) {
  struct Case {
    const char* path;
    bool absolute;
    std::vector<std::string> components;
  };
  const Case cases[] = {
      {"C:\\VELDRIS\\VELDRIS.DAT", true, {"VELDRIS", "VELDRIS.DAT"}},
      {"c:FILE", true, {"FILE"}},
      {"z:/srv/bbs", true, {"srv", "bbs"}},
      {"/srv/bbs/veldris", true, {"srv", "bbs", "veldris"}},
      {"\\NETMAIL", true, {"NETMAIL"}},
      {"NETMAIL\\59.MSG", false, {"NETMAIL", "59.MSG"}},
      {"a//b\\\\c\\", false, {"a", "b", "c"}},
      {".\\x\\..\\y", false, {".", "x", "..", "y"}},
      {"C:", true, {}},
      {"", false, {}},
      {"1:X", false, {"1:X"}},  // not a drive letter
  };
  for (const Case& c : cases) {
    DosPath split = SplitDosPath(c.path);
    EXPECT_EQ(split.absolute, c.absolute) << c.path;
    EXPECT_EQ(split.components, c.components) << c.path;
  }
  EXPECT_TRUE(SplitDosPath("a\\b\\").trailingSeparator);
  EXPECT_FALSE(SplitDosPath("a\\b").trailingSeparator);
}

TEST(DosName, ValidEightThreeNames) {
  for (const char* name : {"VELDRIS.DAT", "59.MSG", "vro00005.001", "A", "12345678.123", "X.Y",
                           "!#$%&'().-@^", "_`{}~", "NOEXT"}) {
    EXPECT_TRUE(IsValidDosName(name)) << name;
  }
  for (const char* name : {"", ".", "..", ".DAT", "NAME.", "123456789.DAT", "A.1234", "A.B.C",
                           "A B.DAT", "A\\B", "A/B", "C:X", "A*.DAT", "A?.DAT", "A+B", "A,B",
                           "A;B", "A=B", "A[B]", "A\"B", "A<B", "\xC7.DAT", "A\tB"}) {
    EXPECT_FALSE(IsValidDosName(name)) << name;
  }
}

TEST(DosName, CaseFoldingTouchesOnlyAtoZ) {
  EXPECT_EQ(LowerAz("VRO00005.001"), "vro00005.001");
  EXPECT_EQ(LowerAz("\x80\xC7[@]"), "\x80\xC7[@]");
  EXPECT_TRUE(EqualIgnoringAz("Veldris.Dat", "VELDRIS.DAT"));
  EXPECT_FALSE(EqualIgnoringAz("A[", "a{"));  // [ and { differ by 32 but are no letters
  EXPECT_FALSE(EqualIgnoringAz("ABC", "ABCD"));
}

TEST(DosName, ComponentLookupPrefersExactThenBytewiseFirst) {
  const std::vector<std::string> names = {"vro00001.001", "Vro00001.001", "VRO00001.001", "other"};
  EXPECT_EQ(MatchComponent("vro00001.001", names), "vro00001.001");
  EXPECT_EQ(MatchComponent("Vro00001.001", names), "Vro00001.001");
  EXPECT_EQ(MatchComponent("vRO00001.001", names), "VRO00001.001");
  EXPECT_EQ(MatchComponent("OTHER", names), "other");
  EXPECT_EQ(MatchComponent("missing", names), "");
}

TEST(DosName, HostPathHelpers) {
  EXPECT_EQ(JoinHostPath("/", "a"), "/a");
  EXPECT_EQ(JoinHostPath("/srv", "a"), "/srv/a");
  EXPECT_EQ(HostDirectoryOf("/srv/a"), "/srv");
  EXPECT_EQ(HostDirectoryOf("/a"), "/");
  EXPECT_EQ(HostDirectoryOf("/"), "/");
}

}  // namespace
}  // namespace tarnwick::platform
