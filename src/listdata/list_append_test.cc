// The appends beside a list door, record by record: which bytes of the list
// are the run's own, and what a torn record of its own looks like. The
// appends inside whole runs are tested with the runs
// (exchange/list_append_run_test.cc).
#include "listdata/list_append.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "doubles/memory_file_system.h"
#include "support/record_images.h"

namespace tarnwick::listdata {
namespace {

using support::EntryBytes;
using support::MakeEntry;

// Our own part record at the end is written over only under the write
// lease: a door that opens the file in the moment between the last look and
// the write (its open waits while the lease is held) then puts its record
// behind ours, and is never written over.
TEST(AppendRecordsOverOurPart, ADoorOpeningJustBeforeTheWriteIsNeverWrittenOver) {
  platform::MemoryFileSystem fs;
  const std::string path = "/veldris.dat";
  const std::string whole = EntryBytes(MakeEntry("OLD"));
  const std::string ours = EntryBytes(MakeEntry("OURS"));
  fs.AddFile(path, whole + ours.substr(0, 200));
  fs.SetModified(path, fs.now());
  auto file = fs.Open(path, platform::Sharing::kDenyNone);
  ASSERT_TRUE(file.ok());
  AppendedRecords appended(ListEntry::kSize);
  appended.Add(whole.size(),
               std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(ours.data()), ours.size()));
  const std::string door = EntryBytes(MakeEntry("DOOR"));
  bool doorWaits = false;
  bool doorWrote = false;
  // The door's PUT goes behind the last whole record at the moment it runs.
  const auto doorPut = [&] {
    const std::uint64_t length = fs.FileBytes(path)->size();
    fs.WriteBytes(path, door, length - length % ListEntry::kSize);
    doorWrote = true;
  };
  fs.SetLookHook([&](const platform::LookEvent& event) {
    if (event.hostPath != path || doorWrote) return;
    if (event.kind == platform::LookKind::kWriting) {
      if (fs.LeaseHeld(path)) {
        doorWaits = true;
      } else {
        doorPut();
      }
    } else if (event.kind == platform::LookKind::kWrote && doorWaits) {
      doorPut();
    }
  });
  const std::span<const std::uint8_t> record(reinterpret_cast<const std::uint8_t*>(ours.data()), ours.size());
  const platform::Result<std::optional<std::uint64_t>> offset =
      AppendRecords(fs, **file, record, ListEntry::kSize, &appended);
  ASSERT_TRUE(offset.ok());
  ASSERT_TRUE(offset->has_value());
  EXPECT_EQ(**offset, whole.size());
  EXPECT_TRUE(doorWrote);
  EXPECT_EQ(*fs.FileBytes(path), whole + ours + door);
}


TEST(AppendedRecords, KnowsItsOwnBytesAndForgetsWhatACutTookAway) {
  AppendedRecords records(4);
  const std::string bytes = "abcdefgh";
  records.Add(8, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), 8));
  auto span = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  EXPECT_TRUE(records.OwnsBytes(9, span("bcd")));
  EXPECT_TRUE(records.OwnsBytes(12, span("efg")));
  EXPECT_FALSE(records.OwnsBytes(10, span("cde")));  // across two records
  EXPECT_FALSE(records.OwnsBytes(9, span("bcx")));
  records.ForgetBeyond(14);
  EXPECT_FALSE(records.OwnsBytes(12, span("efg")));
  EXPECT_TRUE(records.OwnsBytes(8, span("ab")));
  records.ForgetBeyond(0);
  EXPECT_TRUE(records.empty());
}

TEST(AppendedRecords, ATornRecordIsOursCutShortAndNothingElse) {
  const std::string ours = "abcdefgh";
  struct Case {
    std::string found;
    bool torn;
  };
  const std::vector<Case> cases = {
      {std::string(8, '\0'), true},          // nothing written yet
      {"abc" + std::string(5, '\0'), true},  // cut inside
      {"abcdefg" + std::string(1, '\0'), true},
      {"abcdefgh", false},  // whole
      {"abcXefgh", false},  // edited by the door since
      {"abc" + std::string(4, '\0') + "h", false},
      {"DOORDOOR", false},
  };
  auto span = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  for (const Case& c : cases) EXPECT_EQ(IsTornRecord(span(c.found), span(ours)), c.torn) << c.found;
}

}  // namespace
}  // namespace tarnwick::listdata
