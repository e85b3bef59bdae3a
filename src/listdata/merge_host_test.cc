// The merge on the host file system, with the list door acting on the list
// between merges the way DOS programs do: appending, keeping a backup by
// renaming the list away, deleting it, writing a new one in upper case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "listdata/list_entry.h"
#include "listdata/merge.h"
#include "platform/posix_file_system.h"
#include "support/merge_one.h"

namespace tarnwick::listdata {
namespace {

namespace stdfs = std::filesystem;

ListEntry Entry(std::string_view key) {
  ListEntry entry;
  platform::SetText(entry.textA, "A board");
  platform::SetText(entry.entryKey, key);
  return entry;
}

std::string Image(const ListEntry& entry) {
  const auto bytes = entry.Encode();
  return std::string(bytes.begin(), bytes.end());
}

std::string Contents(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const stdfs::path& path, const std::string& bytes, bool append = false) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << bytes;
}

class MergeHostTest : public ::testing::Test {
 protected:
  MergeHostTest() : top_(stdfs::temp_directory_path() / ("tarnwick-merge-" + std::to_string(std::random_device()()))) {
    stdfs::create_directories(top_ / "list");
  }
  ~MergeHostTest() override { stdfs::remove_all(top_); }

  MergeOutcome Merge(ListMerger& merger, std::string_view key) {
    auto outcome = support::MergeOne(merger, Entry(key), false);
    EXPECT_TRUE(outcome.ok()) << outcome.status().ToString();
    return outcome.ok() ? *outcome : MergeOutcome::kDuplicate;
  }

  stdfs::path top_;
};

TEST_F(MergeHostTest, FollowsWhatTheListDoorDoesToTheList) {
  platform::PosixFileSystem fs(top_.string());
  ListMerger merger(fs, (top_ / "list").string());
  const stdfs::path list = top_ / "list" / "veldris.dat";

  EXPECT_EQ(Merge(merger, "A"), MergeOutcome::kAdded);
  Write(list, Image(Entry("Door")), true);
  EXPECT_EQ(Merge(merger, "door"), MergeOutcome::kDuplicate);

  // A backup by rename, then a new list.
  stdfs::rename(list, top_ / "list" / "veldris.bak");
  Write(list, Image(Entry("B")));
  EXPECT_EQ(Merge(merger, "A"), MergeOutcome::kAdded);
  EXPECT_EQ(Merge(merger, "B"), MergeOutcome::kDuplicate);
  EXPECT_EQ(Contents(list), Image(Entry("B")) + Image(Entry("A")));
  EXPECT_EQ(Contents(top_ / "list" / "veldris.bak"), Image(Entry("A")) + Image(Entry("Door")));

  // Deleted, then written anew under an upper-case name by a DOS program.
  stdfs::remove(list);
  Write(top_ / "list" / "VELDRIS.DAT", Image(Entry("C")));
  EXPECT_EQ(Merge(merger, "A"), MergeOutcome::kAdded);
  EXPECT_EQ(Merge(merger, "C"), MergeOutcome::kDuplicate);
  EXPECT_EQ(Contents(top_ / "list" / "VELDRIS.DAT"), Image(Entry("C")) + Image(Entry("A")));
  EXPECT_FALSE(stdfs::exists(list));

  // Cut short in place.
  stdfs::resize_file(top_ / "list" / "VELDRIS.DAT", 450);
  EXPECT_EQ(Merge(merger, "A"), MergeOutcome::kAdded);
  ASSERT_TRUE(merger.Flush().ok());
  ASSERT_TRUE(merger.Close().ok());
  EXPECT_EQ(Contents(top_ / "list" / "VELDRIS.DAT"), Image(Entry("C")) + Image(Entry("A")));
}

TEST_F(MergeHostTest, AMissingListDirectoryIsAnError) {
  platform::PosixFileSystem fs(top_.string());
  ListMerger merger(fs, (top_ / "nowhere").string());
  auto outcome = support::MergeOne(merger, Entry("A"), false);
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.status().IsNotFound()) << outcome.status().ToString();
}

}  // namespace
}  // namespace tarnwick::listdata
