// A disk that really fills up: one directory of the network on a small
// tmpfs, filled to the last byte before a run. Needs root (mount); skipped
// with a message otherwise.
#include <unistd.h>

#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "reliability/faulty_run.h"
#include "reliability/network.h"
#include "support/posix_process.h"
#include "support/scratch_dir.h"

namespace tarnwick::reliability {
namespace {

namespace fs = std::filesystem;

// A tmpfs mounted on a directory for the life of the object.
class SmallDisk {
 public:
  // The result of the mount is stored, not asserted, so the caller must check mounted() before
  // relying on the size limit. A failed mount leaves an ordinary directory there.
  explicit SmallDisk(fs::path mountPoint) : mountPoint_(std::move(mountPoint)) {
    fs::create_directories(mountPoint_);
    support::ProcessOptions options;
    const support::ProcessResult r =
        support::RunProcess("/bin/mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", mountPoint_.string()}, options);
    mounted_ = r.exitStatus == 0;
    error_ = r.err;
  }
  // The lazy unmount detaches the directory even while something still holds it open. It has to
  // come before the scratch directory is removed, so a SmallDisk must be declared after its
  // ScratchDir.
  ~SmallDisk() {
    if (mounted_) support::RunProcess("/bin/umount", {"-l", mountPoint_.string()}, {});
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  // Writes a file until the file system refuses another byte.
  void Fill() {
    const fs::path filler = mountPoint_ / "filler";
    std::FILE* file = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // Without buffering each fwrite goes straight to the file system, so a refusal shows in its
    // return value. With a buffer, single bytes would seem to succeed long after the disk was
    // full.
    std::setvbuf(file, nullptr, _IONBF, 0);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
    }
    // The last block may have been refused with less than 4096 bytes still free; single bytes use
    // up that remainder.
    while (std::fwrite("f", 1, 1, file) == 1) {
    }
    std::fclose(file);
  }
  void Free() { fs::remove(mountPoint_ / "filler"); }

 private:
  fs::path mountPoint_;
  bool mounted_ = false;
  std::string error_;
};

struct FullDiskCase {
  const char* name;
  const char* directory;   // below the network's root
  std::size_t cycleIndex;  // the run that meets the full disk
};

class RealFullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(RealFullDisk, ReportsKeepsEverythingAndCompletesWithSpace) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: no tmpfs can be mounted for a real full disk";
  const FullDiskCase& c = GetParam();
  support::ScratchDir scratch;
  const fs::path root = scratch.Path("net");
  // Mounted before the network is built, so that its files in this directory land on the small
  // disk. A later mount would hide files already there.
  SmallDisk disk(root / c.directory);
  if (!disk.mounted()) GTEST_SKIP() << "mount -t tmpfs is not permitted here: " << disk.error();

  Network network(root);
  // More entries than fit a few spare pages, so that the run fills the disk
  // part-way through.
  for (int i = 1; i <= 40; ++i) network.AddDoorEntry("b", "BULK " + std::to_string(i));
  const std::vector<CycleStep>& cycle = ExchangeCycle();
  // Brings the network to the state just before the chosen run: with cycleIndex 3, steps 0, 1 and
  // 2 are run here.
  for (std::size_t i = 0; i < c.cycleIndex; ++i) ASSERT_EQ(network.RunStep(cycle[i]), "") << cycle[i].Name();

  // Copied before Fill(), so the filler is not in the snapshot, and kept beside the network's
  // root, off the small disk.
  const fs::path snapshotDir = scratch.Path("before");
  CopyTree(root, snapshotDir);
  const Network before(snapshotDir, Network::kExisting);
  disk.Fill();
  const CycleStep& run = cycle[c.cycleIndex];
  const support::ProcessResult full = RunReal({run.command}, network.NodeDirectory(run.node));
  EXPECT_EQ(full.exitStatus, 1) << full.err;
  EXPECT_EQ(full.err.rfind("tarnwick: ", 0), 0u) << full.err;
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
  std::cout << "full disk at " << c.directory << ", " << run.Name() << ": " << full.err;

  for (const char* node : kNodeNames) {
    const std::vector<std::string> was = before.ListKeys(node);
    const std::vector<std::string> now = network.ListKeys(node);
    // Must stop the test when the list got shorter, because std::equal below reads was.size() keys
    // from now.
    ASSERT_GE(now.size(), was.size()) << node;
    // The old keys must still lead the list in their old order; new ones may only follow them.
    EXPECT_TRUE(std::equal(was.begin(), was.end(), now.begin())) << node;
  }
  const std::set<std::string> stored = before.KeysAnywhere();
  const std::set<std::string> still = network.KeysAnywhere();
  for (const std::string& key : stored) EXPECT_EQ(still.count(key), 1u) << key << " is gone";
  for (const std::string& p : network.Problems(false)) ADD_FAILURE() << "after the full disk: " << p;

  disk.Free();
  // Repeats the same run, now with space, before going on: for cycleIndex 3 this is step 3 again,
  // then the cycle from step 4.
  ASSERT_EQ(network.RunStep(run), "");
  ASSERT_EQ(network.RunCycleFrom(c.cycleIndex + 1), "");
  std::set<std::string> bulk;
  for (int i = 1; i <= 40; ++i) bulk.insert("BULK " + std::to_string(i));
  for (const std::string& p : network.Problems(true, bulk)) ADD_FAILURE() << p;
}

// The last two cases meet the full disk in the same step, 4: once with only c/data on it, once
// with the whole of c.
INSTANTIATE_TEST_SUITE_P(Directories, RealFullDisk,
                         ::testing::Values(FullDiskCase{"MemberListDirectory", "a/veldris", 6},
                                           FullDiskCase{"CoordinatorListDirectory", "c/veldris", 3},
                                           FullDiskCase{"CoordinatorDataDirectory", "c/data", 4},
                                           FullDiskCase{"CoordinatorModuleDirectory", "c", 4}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& param) { return param.param.name; });

}  // namespace
}  // namespace tarnwick::reliability
