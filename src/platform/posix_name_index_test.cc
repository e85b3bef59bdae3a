// The name index must see every change another program makes to a directory
// it indexes, or a lookup would call a file missing that is there.
#include "platform/posix_name_index.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix_file_system.h"

namespace tarnwick::platform {
namespace {

using Names = std::vector<std::string>;

class NameIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-index-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = std::filesystem::canonical(pattern).string();
    dir_ = base_ + "/data";
    std::filesystem::create_directory(dir_);
    for (int i = 0; i < 50; ++i) Make("vro" + std::to_string(10000 + i) + ".001");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  // A file made as another program would: straight on the host.
  void Make(const std::string& name) const {
    const int fd = ::open((dir_ + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }

  // Asks until the directory is indexed; false where it cannot be (a file
  // system whose changes send no notice).
  bool Indexed() {
    for (int i = 0; i < 100; ++i) {
      if (index_.Spellings(dir_, "anything")) return true;
    }
    return false;
  }

  std::string base_;
  std::string dir_;
  PosixNameIndex index_;
};

TEST_F(NameIndexTest, SeesEveryChangeAnotherProgramMakes) {
  if (!Indexed()) GTEST_SKIP() << "the scratch directory's file system sends no change notices";
  EXPECT_EQ(index_.Spellings(dir_, "VRO10007.001"), Names{"vro10007.001"});
  EXPECT_EQ(index_.Spellings(dir_, "VRO00001.001"), Names{});

  struct Step {
    const char* what;
    std::function<void(const std::string& dir)> change;
    const char* asked;
    Names expected;
  };
  const std::vector<Step> steps = {
      {"made in capitals",
       [](const std::string& d) { ::close(::creat((d + "/VRO00001.001").c_str(), 0644)); },
       "vro00001.001",
       {"VRO00001.001"}},
      {"a second spelling",
       [](const std::string& d) { ::close(::creat((d + "/Vro00001.001").c_str(), 0644)); },
       "vro00001.001",
       {"VRO00001.001", "Vro00001.001"}},
      {"renamed away",
       [](const std::string& d) { ::rename((d + "/VRO00001.001").c_str(), (d + "/other.txt").c_str()); },
       "VRO00001.001",
       {"Vro00001.001"}},
      {"deleted", [](const std::string& d) { ::unlink((d + "/Vro00001.001").c_str()); }, "vro00001.001", {}},
      {"moved in from another directory",
       [this](const std::string& d) {
         ::close(::creat((base_ + "/VRG00002.001").c_str(), 0644));
         ::rename((base_ + "/VRG00002.001").c_str(), (d + "/VRG00002.001").c_str());
       },
       "vrg00002.001",
       {"VRG00002.001"}},
      {"a directory of the name", [](const std::string& d) { ::mkdir((d + "/SUB").c_str(), 0755); }, "sub", {"SUB"}},
      {"a link of the name",
       [](const std::string& d) { ::symlink("nowhere", (d + "/LNK.TXT").c_str()); },
       "lnk.txt",
       {"LNK.TXT"}},
      {"renamed over another",
       [](const std::string& d) { ::rename((d + "/other.txt").c_str(), (d + "/vro10003.001").c_str()); },
       "other.txt",
       {}},
      // More notices than one read takes in: the last of them is seen too.
      {"more changes at once than one read of the notices takes",
       [](const std::string& d) {
         for (int i = 0; i < 600; ++i) {
           ::close(::creat((d + "/a-long-name-of-a-file-" + std::to_string(1000 + i) + ".TXT").c_str(), 0644));
         }
       },
       "A-LONG-NAME-OF-A-FILE-1599.txt",
       {"a-long-name-of-a-file-1599.TXT"}},
  };
  for (const Step& step : steps) {
    step.change(dir_);
    EXPECT_EQ(index_.Spellings(dir_, step.asked), step.expected) << step.what;
  }
  EXPECT_EQ(index_.Spellings(dir_, "VRO10003.001"), Names{"vro10003.001"});
}

TEST_F(NameIndexTest, ADirectoryReplacedUnderItsPathIsIndexedAfresh) {
  if (!Indexed()) GTEST_SKIP() << "the scratch directory's file system sends no change notices";
  std::filesystem::rename(dir_, base_ + "/old");
  std::filesystem::create_directory(dir_);
  Make("NEW.TXT");
  EXPECT_EQ(index_.Spellings(dir_, "vro10001.001").value_or(Names{"not told"}), Names{});
  EXPECT_EQ(index_.Spellings(dir_, "new.txt").value_or(Names{"not told"}), Names{"NEW.TXT"});
  // A path through a link that is pointed elsewhere names another directory.
  std::filesystem::create_directory_symlink(base_ + "/old", base_ + "/via");
  const std::string via = base_ + "/via";
  for (int i = 0; i < 100 && !index_.Spellings(via, "x"); ++i) {
  }
  EXPECT_EQ(index_.Spellings(via, "vro10001.001"), Names{"vro10001.001"});
  std::filesystem::remove(via);
  std::filesystem::create_directory_symlink(dir_, via);
  EXPECT_EQ(index_.Spellings(via, "vro10001.001").value_or(Names{"not told"}), Names{});
  EXPECT_EQ(index_.Spellings(via, "new.txt").value_or(Names{"not told"}), Names{"NEW.TXT"});
}

// Through the file system: once a directory is indexed, a name another
// program wrote in capitals is still the file that a lookup finds, and a
// name held by no file is still free.
TEST_F(NameIndexTest, LookupsThroughTheFileSystemFollowTheDirectory) {
  PosixFileSystem fs(base_);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(fs.Exists("data\\VRO" + std::to_string(10000 + i % 50) + ".001").value());
  Make("VRI00009.123");
  EXPECT_EQ(fs.Resolve("DATA\\vri00009.123").value(), dir_ + "/VRI00009.123");
  ::unlink((dir_ + "/VRI00009.123").c_str());
  EXPECT_FALSE(fs.Exists("data\\vri00009.123").value());
  EXPECT_EQ(fs.Resolve("data\\VRI00009.123").value(), dir_ + "/vri00009.123");
  ::mkdir((dir_ + "/VRI00009.123").c_str(), 0755);
  EXPECT_FALSE(fs.Exists("data\\vri00009.123").value());
  EXPECT_FALSE(fs.Open("data\\vri00009.123", Sharing::kDenyNone).ok());  // a directory holds the name
}

}  // namespace
}  // namespace tarnwick::platform
