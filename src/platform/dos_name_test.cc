/*
 * Checks the DOS path rules from the text helpers up to the full resolver, without touching a real
 * disk. Splitting, the 8.3 test, case folding, matching and joining are checked on fixed inputs.
 * The resolver runs against an in-memory directory of randomly spelled entries, and its answer is
 * compared with one worked out from the whole entry map through EqualIgnoringAz and
 * MatchComponent. That comparison leans on those two helpers, so their own tests must hold for it
 * to mean anything.
 */
#include "platform/dos_name.h"

#include <map>
#include <random>

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

TEST(DosName, SplitsDrivesSeparatorsAndRelativePaths) {
  struct Case {
    const char* path;
    bool absolute;
    std::vector<std::string> components;
  };
  // The drive prefix is cut off before splitting, so "c:FILE" leaves the one component FILE and
  // "C:" leaves none. A doubled or final separator yields an empty stretch, which is dropped.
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
  for (const char* name :
       {"VELDRIS.DAT", "59.MSG", "vro00005.001", "A", "12345678.123", "X.Y", "!#$%&'().-@^", "_`{}~", "NOEXT"}) {
    EXPECT_TRUE(IsValidDosName(name)) << name;
  }
  // The name is split at its first dot: "NAME." fails on an empty extension, and "A.B.C" because
  // its extension "B.C" holds a dot.
  for (const char* name : {"",        ".",    "..",   ".DAT", "NAME.",  "123456789.DAT", "A.1234", "A.B.C",
                           "A B.DAT", "A\\B", "A/B",  "C:X",  "A*.DAT", "A?.DAT",        "A+B",    "A,B",
                           "A;B",     "A=B",  "A[B]", "A\"B", "A<B",    "\xC7.DAT",      "A\tB"}) {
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
  // "vRO00001.001" has no exact entry here, so all three spellings compete; upper case sorts
  // before lower case, and "VRO00001.001" wins although it stands third.
  const std::vector<std::string> names = {"vro00001.001", "Vro00001.001", "VRO00001.001", "other"};
  EXPECT_EQ(MatchComponent("vro00001.001", names), "vro00001.001");
  EXPECT_EQ(MatchComponent("Vro00001.001", names), "Vro00001.001");
  EXPECT_EQ(MatchComponent("vRO00001.001", names), "VRO00001.001");
  EXPECT_EQ(MatchComponent("OTHER", names), "other");
  EXPECT_EQ(MatchComponent("missing", names), "");
}

// One host directory "/d" whose entries a test sets, counting its listings.
class FakeDirectory : public HostDirectories {
 public:
  std::map<std::string, EntryKind> entries;
  int listings = 0;
  Result<EntryKind> Kind(const std::string& hostDirectory, const std::string& name) override {
    // The resolver walks "/d" from the root by Kind, as IsDirectoryAsWritten keeps its default of
    // false. The exact hit on "d" spares a listing of the root.
    if (hostDirectory == "/") return name == "d" ? EntryKind::kDirectory : EntryKind::kMissing;
    auto it = entries.find(name);
    return it == entries.end() ? EntryKind::kMissing : it->second;
  }
  Result<std::vector<std::string>> Names(const std::string& hostDirectory) override {
    ++listings;
    std::vector<std::string> names;
    if (hostDirectory == "/") return std::vector<std::string>{"d"};
    for (const auto& [name, kind] : entries) names.push_back(name);
    return names;
  }
};

// A name with few letters is found spelling by spelling, without a listing of
// the directory, and resolves exactly as the rule over a listing does: the
// exact spelling, else the bytewise first regular file equal ignoring case;
// an entry of another kind blocks a new file.
TEST(DosName, ShortNamesResolveWithoutAListingAsTheListingRuleSays) {
  std::mt19937 random(5);
  // The first four names have at most three letters, the limit for trying each spelling.
  // TARNWICK.TMP has eleven, so a miss on its exact name lists the directory, and the listing
  // count is not checked for it.
  const std::vector<std::string> names = {"vro00005.001", "59.msg", "123.456", "ab.c", "TARNWICK.TMP"};
  const EntryKind kinds[] = {EntryKind::kRegularFile, EntryKind::kRegularFile, EntryKind::kDirectory,
                             EntryKind::kSymlink};
  for (int round = 0; round < 400; ++round) {
    const std::string& base = names[random() % names.size()];
    FakeDirectory host;
    for (int i = 0; i < 4; ++i) {
      std::string variant = base;
      for (char& c : variant) {
        if (random() % 2 == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      // Draws can give the same spelling twice; the later kind then replaces the earlier, so a
      // round has one to four matching entries.
      host.entries[variant] = kinds[random() % 4];
    }
    host.entries["other.dat"] = EntryKind::kRegularFile;
    std::string asked = base;
    for (char& c : asked) {
      if (random() % 2 == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    SCOPED_TRACE(asked);

    std::vector<std::string> regular;
    std::string blocking;
    // The map iterates in bytewise order, which makes the first entry of another kind the bytewise
    // first one.
    for (const auto& [name, kind] : host.entries) {
      if (!EqualIgnoringAz(name, asked)) continue;
      if (kind == EntryKind::kRegularFile) regular.push_back(name);
      if (kind != EntryKind::kRegularFile && blocking.empty()) blocking = name;
    }
    const std::string expected = MatchComponent(asked, regular);

    Result<ResolvedPath> resolved = ResolveDosPath("/d/" + asked, PathTarget::kFile, "/", host, "open");
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(resolved->exists, !expected.empty());
    EXPECT_EQ(resolved->hostPath, "/d/" + (expected.empty() ? LowerAz(asked) : expected));
    if (expected.empty()) {
      // The exact spelling blocks first, else the bytewise first other one.
      const auto exact = host.entries.find(asked);
      // With directory "59.MSG" and symbolic link "59.msg", asking for "59.msg" reports the link,
      // although "59.MSG" sorts first.
      const std::string blocker =
          exact != host.entries.end() && exact->second != EntryKind::kRegularFile ? asked : blocking;
      EXPECT_EQ(resolved->blockedBy, blocker.empty() ? "" : "/d/" + blocker);
    }
    if (base != "TARNWICK.TMP") {
      EXPECT_EQ(host.listings, 0);
    }
  }
}

TEST(DosName, HostPathHelpers) {
  EXPECT_EQ(JoinHostPath("/", "a"), "/a");
  EXPECT_EQ(JoinHostPath("/srv", "a"), "/srv/a");
  EXPECT_EQ(HostDirectoryOf("/srv/a"), "/srv");
  EXPECT_EQ(HostDirectoryOf("/a"), "/");
  // The root is its own parent, so ".." there stays at "/".
  EXPECT_EQ(HostDirectoryOf("/"), "/");
}

}  // namespace
}  // namespace tarnwick::platform
