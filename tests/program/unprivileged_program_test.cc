// The built program run by a user other than the one that set the node up,
// as a service runs it: a node made by root (TARNWICK.CFG and VELDNODE.DAT
// root's, readable by all) and run as "nobody", and directories shared by a
// group through their set-group-ID bit. As root the runs are started as
// "nobody" (65534) so that modes count; otherwise the files the run may not
// write are made read-only to the test's own user.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/posix_process.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr int kNobody = 65534;

bool Root() { return ::geteuid() == 0; }

// Every file and directory below root becomes the run's user's (as root).
void GiveToRunUser(const fs::path& root) {
  if (!Root()) return;
  ASSERT_EQ(::chown(root.c_str(), kNobody, kNobody), 0);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
  }
}

// The file stays the setup's: root's (as root) or the test user's, and
// readable, not writable, by the run's user.
void KeepSetupsOwn(const fs::path& path) {
  if (Root()) {
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0) << path;
  } else {
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0) << path;
  }
}

support::ProcessResult RunAsRunUser(const std::string& which, const fs::path& root) {
  support::ProcessOptions options;
  options.workingDirectory = root;
  options.stdinText = "\n";
  if (Root()) options.user = kNobody;
  return support::RunProcess(support::TarnwickBinary(), {which}, options);
}

std::vector<fs::path> FilesIn(const fs::path& directory) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(directory)) {
    if (e.is_regular_file()) found.push_back(e.path());
  }
  return found;
}

// Both roles' runs read TARNWICK.CFG (and the co-ordinator VELDNODE.DAT
// and the door's VELDRIS.GRP) without asking to write them.
TEST(AnotherUsersNode, EveryRunReadsTheSetupsFilesItMayNotWrite) {
  struct Case {
    const char* what;
    std::int16_t ownNode;
    const char* run;
    const char* queued;  // into VELDRIS.IBT, or nothing
    const char* inbound;  // a packet received, or nothing
  };
  const Case cases[] = {
      {"member -IBBSOUT", support::kHostMemberNode, "-IBBSOUT", "MEMBER ENTRY", nullptr},
      {"member -IBBSIN", support::kHostMemberNode, "-IBBSIN", nullptr, "vro00002.001"},
      {"co-ordinator -IBBSOUT", support::kCoordinatorNode, "-IBBSOUT", "COORDINATOR ENTRY", nullptr},
      {"co-ordinator -IBBSIN", support::kCoordinatorNode, "-IBBSIN", nullptr, "vri00002.001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    support::ScratchDir scratch;
    const fs::path root = scratch.path();
    support::MakeTestDirectories(root);
    support::WriteConfigFile(root, support::TestConfigRecord(root, c.ownNode));
    if (c.ownNode == support::kCoordinatorNode) {
      support::WriteHostFile(root / "veldnode.dat",
                             support::NodeTable({support::MakeNode(1, 100, 1), support::MakeNode(1, 100, 2)}));
      support::WriteHostFile(root / "veldris" / "veldris.grp", support::CategoryFile("DOOR"));
    }
    if (c.queued != nullptr) support::WriteHostFile(root / "veldris" / "veldris.ibt", support::EntryFile({c.queued}));
    if (c.inbound != nullptr) {
      support::WriteHostFile(root / "inbound" / c.inbound, support::EntryFile({"RECEIVED ENTRY"}));
    }
    GiveToRunUser(root);
    KeepSetupsOwn(root / "tarnwick.cfg");
    if (c.ownNode == support::kCoordinatorNode) {
      KeepSetupsOwn(root / "veldnode.dat");
      // The door's category table, which the co-ordinator only sends.
      KeepSetupsOwn(root / "veldris" / "veldris.grp");
    }
    const support::ProcessResult result = RunAsRunUser(c.run, root);
    EXPECT_EQ(result.exitStatus, 0) << support::DescribeOutcome(result);
    EXPECT_EQ(result.err, "");
    if (c.queued != nullptr) {
      EXPECT_FALSE(FilesIn(root / "data").empty()) << "no packet was written";
      if (c.ownNode == support::kCoordinatorNode) {
        EXPECT_TRUE(support::FindIgnoringCase(root / "data", "VRG00002.002").has_value()) << "no category packet";
      }
    } else {
      const std::string list = support::ReadHostFile(root / "veldris" / "veldris.dat").value_or("");
      EXPECT_EQ(support::KeysOf(list), (std::vector<std::string>{"RECEIVED ENTRY"}));
    }
  }
}

// The directory's group, through its set-group-ID bit, gets every file the
// runs make there, readable and writable by it even under a umask of 077.
TEST(AnotherUsersNode, FilesTheRunsMakeAreTheSharedDirectorysGroup) {
  support::ScratchDir scratch;
  const fs::path root = scratch.path();
  support::WriteTestConfig(root);
  support::WriteHostFile(root / "veldris" / "veldris.ibt", support::EntryFile({"SHARED ENTRY"}));
  GiveToRunUser(root);
  for (const char* dir : {"veldris", "data", "netmail", "log"}) {
    ASSERT_EQ(::chmod((root / dir).c_str(), 02770), 0) << dir;
  }
  struct stat dataDir {};
  ASSERT_EQ(::stat((root / "data").c_str(), &dataDir), 0);
  const mode_t old = ::umask(077);
  const support::ProcessResult result = RunAsRunUser("-IBBSOUT", root);
  ::umask(old);
  ASSERT_EQ(result.exitStatus, 0) << support::DescribeOutcome(result);
  int seen = 0;
  for (const char* dir : {"data", "netmail", "log"}) {
    for (const fs::path& file : FilesIn(root / dir)) {
      SCOPED_TRACE(file.string());
      struct stat info {};
      ASSERT_EQ(::stat(file.c_str(), &info), 0);
      EXPECT_EQ(info.st_gid, dataDir.st_gid);
      EXPECT_EQ(info.st_mode & 0777, 0660u);
      ++seen;
    }
  }
  EXPECT_GE(seen, 3) << "a packet, its netmail and the log";
  // The module directory is not set-group-ID: there the umask decides.
  struct stat lock {};
  ASSERT_EQ(::stat((root / "tarnwick.lck").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tarnwick
