#include "listdata/merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fault_injection.h"
#include "doubles/memory_file_system.h"
#include "listdata/key_set.h"
#include "platform/record_file.h"
#include "support/alike_keys.h"
#include "support/merge_one.h"

namespace tarnwick::listdata {
namespace {

using platform::MemoryFileSystem;

constexpr char kListHostPath[] = "/bbs/list/veldris.dat";
constexpr char kQueueHostPath[] = "/bbs/list/veldris.ibt";

ListEntry Entry(std::string_view key, char fill = 'x') {
  ListEntry entry = ListEntry::Decode(std::array<std::uint8_t, ListEntry::kSize>{});
  platform::SetText(entry.textA, std::string(35, fill));
  platform::SetText(entry.entryKey, key);
  platform::SetText(entry.textD, "description");
  entry.wordE = 0x4242;
  entry.wordF = 0x0102;
  return entry;
}

std::string Image(const ListEntry& entry) {
  const auto bytes = entry.Encode();
  return std::string(bytes.begin(), bytes.end());
}

// What a merge appends for a received entry: its fields with wordE 0.
std::string AddedImage(const ListEntry& received) {
  ListEntry added;
  CopyEntryFields(received, added);
  return Image(added);
}

class MergeTest : public ::testing::Test {
 protected:
  MergeTest() { fs_.AddDirectory("/bbs/list"); }

  MergeOutcome Merge(const ListEntry& entry, bool alsoQueue = false) {
    auto outcome = support::MergeOne(merger_, entry, alsoQueue);
    EXPECT_TRUE(outcome.ok()) << outcome.status().ToString();
    return outcome.ok() ? *outcome : MergeOutcome::kDuplicate;
  }
  std::string List() { return fs_.FileBytes(kListHostPath).value_or("<missing>"); }

  MemoryFileSystem fs_;
  // The directory as configured: DOS form, trailing blanks of the field.
  ListMerger merger_{fs_, "C:\\BBS\\LIST        "};
};

TEST_F(MergeTest, MissingListIsCreatedAndTheEntryBecomesRecordOne) {
  const ListEntry entry = Entry("First");
  EXPECT_EQ(Merge(entry), MergeOutcome::kAdded);
  EXPECT_EQ(List(), AddedImage(entry));
  EXPECT_EQ(fs_.FileBytes(kQueueHostPath), std::nullopt);
  // The list shared; the note of the write's reserved space is ours alone.
  ASSERT_EQ(fs_.opens().size(), 2u);
  EXPECT_EQ(fs_.opens()[0].sharing, platform::Sharing::kDenyNone);
  EXPECT_EQ(fs_.opens()[1].sharing, platform::Sharing::kCompatibility);
  ASSERT_TRUE(merger_.Close().ok());
  EXPECT_EQ(fs_.openFileCount(), 0);
}

TEST_F(MergeTest, KeyComparison) {
  struct Case {
    std::string stored;
    std::string received;
    bool duplicate;
  } cases[] = {
      {"Board One", "BOARD ONE", true},
      {"Board One", "board one     ", true},
      {"Board One   ", "Board One", true},
      {"Board One", " Board One", false},           // leading blank
      {"Caf\x82", "CAF\x90", false},                // accented letters keep their case
      {"Board", std::string("Board\0", 6), false},  // a trailing zero byte is not a blank
      {"", "", true},                               // all-blank keys
  };
  int n = 0;
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.AddFile(kListHostPath, Image(Entry(c.stored)));
    ListMerger merger(fs, "/bbs/list");
    auto outcome = support::MergeOne(merger, Entry(c.received), false);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(*outcome == MergeOutcome::kDuplicate, c.duplicate) << "case " << n;
    ++n;
  }
}

TEST_F(MergeTest, AllZeroKeysAreDuplicatesOfOneAnother) {
  const ListEntry zero;
  EXPECT_EQ(Merge(zero), MergeOutcome::kAdded);
  EXPECT_EQ(Merge(zero), MergeOutcome::kDuplicate);
  EXPECT_EQ(Merge(Entry("")), MergeOutcome::kAdded);  // blanks are not zero bytes
}

TEST_F(MergeTest, SameEntryTwiceIsAddedThenDuplicate) {
  const ListEntry entry = Entry("Twice");
  EXPECT_EQ(Merge(entry), MergeOutcome::kAdded);
  EXPECT_EQ(Merge(entry), MergeOutcome::kDuplicate);
  EXPECT_EQ(List().size(), 450u);
}

TEST_F(MergeTest, AddedRecordHasWordEZeroWhateverWasReadBefore) {
  fs_.AddFile(kListHostPath, Image(Entry("Old")));  // wordE 0x4242
  const ListEntry entry = Entry("New");
  EXPECT_EQ(Merge(entry), MergeOutcome::kAdded);
  const std::string list = List();
  ASSERT_EQ(list.size(), 900u);
  EXPECT_EQ(list.substr(450), AddedImage(entry));
  EXPECT_EQ(list[450 + ListEntry::kWordEOffset], 0);
  EXPECT_EQ(list[450 + ListEntry::kWordEOffset + 1], 0);
}

TEST_F(MergeTest, FragmentIsNeverReadAndIsOverwritten) {
  // Two whole records and 100 bytes that hold the received key: not a match.
  const ListEntry entry = Entry("Fragment");
  const std::string fragment = Image(entry).substr(0, 100);
  fs_.AddFile(kListHostPath, Image(Entry("A")) + Image(Entry("B")) + fragment);
  std::vector<double> counts;
  auto outcome = support::MergeOne(merger_, entry, false, [&](double count) { counts.push_back(count); });
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, MergeOutcome::kAdded);
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_DOUBLE_EQ(counts[0], 1000.0 / 450.0);
  const std::string list = List();
  ASSERT_EQ(list.size(), 1350u);
  EXPECT_EQ(list.substr(900), AddedImage(entry));
}

TEST_F(MergeTest, LongFragmentLeavesTheFileAligned) {
  fs_.AddFile(kListHostPath, Image(Entry("A")) + std::string(300, 'z'));
  EXPECT_EQ(Merge(Entry("B")), MergeOutcome::kAdded);
  EXPECT_EQ(List(), Image(Entry("A")) + AddedImage(Entry("B")));
}

TEST_F(MergeTest, QueueGetsTheSameBytesOnlyWhenAdded) {
  fs_.AddFile(kQueueHostPath, Image(Entry("Local")));
  const ListEntry entry = Entry("Queued");
  EXPECT_EQ(Merge(entry, true), MergeOutcome::kAdded);
  EXPECT_EQ(Merge(entry, true), MergeOutcome::kDuplicate);
  EXPECT_EQ(Merge(Entry("NotQueued"), false), MergeOutcome::kAdded);
  EXPECT_EQ(fs_.FileBytes(kQueueHostPath), Image(Entry("Local")) + AddedImage(entry));
  EXPECT_EQ(List().substr(0, 450), AddedImage(entry));
}

TEST_F(MergeTest, CountIsGivenBeforeEveryMerge) {
  std::vector<double> counts;
  auto onCount = [&](double count) { counts.push_back(count); };
  ASSERT_TRUE(support::MergeOne(merger_, Entry("A"), false, onCount).ok());
  ASSERT_TRUE(support::MergeOne(merger_, Entry("A"), false, onCount).ok());
  ASSERT_TRUE(support::MergeOne(merger_, Entry("B"), false, onCount).ok());
  EXPECT_EQ(counts, (std::vector<double>{0, 1, 1}));
}

TEST_F(MergeTest, RecordsTheListDoorAppendsAreSeen) {
  EXPECT_EQ(Merge(Entry("A")), MergeOutcome::kAdded);
  // The door appends through its own open of the same file.
  {
    auto door = fs_.Open("/bbs/list/VELDRIS.DAT", platform::Sharing::kDenyNone);
    ASSERT_TRUE(door.ok());
    ASSERT_TRUE(platform::RecordFile(**door, ListEntry::kSize).Append(Entry("Door").Encode()).ok());
    ASSERT_TRUE((*door)->Close().ok());
  }
  EXPECT_EQ(Merge(Entry("DOOR")), MergeOutcome::kDuplicate);
  EXPECT_EQ(Merge(Entry("B")), MergeOutcome::kAdded);
  EXPECT_EQ(List().size(), 3 * 450u);
}

// The door appends while the tail of the list is read: the length is looked
// at again after the tail, and the door's entry is found.
TEST_F(MergeTest, RecordsTheDoorAppendsWhileTheTailIsReadAreSeen) {
  std::string list;
  for (int i = 0; i < 600; ++i) list += Image(Entry("OLD " + std::to_string(i)));
  fs_.AddFile(kListHostPath, list);
  bool appended = false;
  fs_.SetLookHook([&](const platform::LookEvent& event) {
    if (appended || event.kind != platform::LookKind::kRead || event.hostPath != kListHostPath) return;
    appended = true;
    fs_.WriteBytes(kListHostPath, Image(Entry("Door")), 600 * 450);
  });
  EXPECT_EQ(Merge(Entry("DOOR")), MergeOutcome::kDuplicate);
  ASSERT_TRUE(appended);
  EXPECT_EQ(List(), list + Image(Entry("Door")));
}

// Keys whose hashes agree in the bits the check looks at first (the slot
// of a small table and the tag kept in it) are still two keys.
TEST_F(MergeTest, KeysWhoseHashesLookAlikeAreTwoKeys) {
  const auto [first, second] = support::KeysWhoseHashesLookAlike();
  ASSERT_FALSE(second.empty());
  ASSERT_NE(support::StoredKeyHash(first), support::StoredKeyHash(second));
  fs_.AddFile(kListHostPath, Image(Entry(first)));
  EXPECT_EQ(Merge(Entry(second)), MergeOutcome::kAdded);
  EXPECT_EQ(Merge(Entry(first)), MergeOutcome::kDuplicate);
  EXPECT_EQ(Merge(Entry(second)), MergeOutcome::kDuplicate);
  EXPECT_EQ(List(), Image(Entry(first)) + AddedImage(Entry(second)));
}

TEST_F(MergeTest, ReplacedOrShrunkListIsIndexedAfresh) {
  EXPECT_EQ(Merge(Entry("A")), MergeOutcome::kAdded);
  EXPECT_EQ(Merge(Entry("B")), MergeOutcome::kAdded);
  // Replaced by a file of the same length that holds other keys.
  fs_.AddFile(kListHostPath, Image(Entry("C")) + Image(Entry("D")));
  EXPECT_EQ(Merge(Entry("A")), MergeOutcome::kAdded);
  EXPECT_EQ(Merge(Entry("C")), MergeOutcome::kDuplicate);
  // Shrunk in place to its first record (C).
  {
    auto door = fs_.Open("/bbs/list/VELDRIS.DAT", platform::Sharing::kDenyNone);
    ASSERT_TRUE(door.ok());
    ASSERT_TRUE((*door)->Truncate(450).ok());
    ASSERT_TRUE((*door)->Close().ok());
  }
  EXPECT_EQ(Merge(Entry("D")), MergeOutcome::kAdded);
  EXPECT_EQ(Merge(Entry("A")), MergeOutcome::kAdded);
  EXPECT_EQ(List(), Image(Entry("C")) + AddedImage(Entry("D")) + AddedImage(Entry("A")));
}

TEST_F(MergeTest, ErrorsAreReportedAndLoseNothing) {
  EXPECT_EQ(Merge(Entry("A")), MergeOutcome::kAdded);
  const std::string before = List();
  fs_.FailNext(platform::FileOperation::kWrite, ENOSPC);
  auto full = support::MergeOne(merger_, Entry("B"), false);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.status().errorNumber(), ENOSPC);
  EXPECT_EQ(List(), before);
  fs_.FailNext(platform::FileOperation::kRead, EIO);
  fs_.AddFile("/bbs/list/veldris.dat", before);  // another file: read from record 1
  EXPECT_EQ(support::MergeOne(merger_, Entry("B"), false).status().errorNumber(), EIO);
  // After the failures the merger still gives the outcomes of a full scan.
  EXPECT_EQ(Merge(Entry("a")), MergeOutcome::kDuplicate);
  EXPECT_EQ(Merge(Entry("B")), MergeOutcome::kAdded);

  ListMerger other(fs_, "/bbs/list");
  fs_.FailNext(platform::FileOperation::kOpen, EACCES);
  EXPECT_EQ(support::MergeOne(other, Entry("C"), false).status().errorNumber(), EACCES);
  ListMerger missing(fs_, "/bbs/nowhere");
  EXPECT_TRUE(support::MergeOne(missing, Entry("C"), false).status().IsNotFound());
}

// The list door may delete the list, rename it away (a backup) or put
// another file in its place between two merges: the next merge works on
// the file that now has the name, from record 1.
TEST_F(MergeTest, FollowsTheNameWhenTheListIsRenamedDeletedOrReplaced) {
  EXPECT_EQ(Merge(Entry("A")), MergeOutcome::kAdded);
  ASSERT_TRUE(fs_.Rename("/bbs/list/VELDRIS.DAT", "/bbs/list/VELDRIS.BAK").ok());
  fs_.AddFile(kListHostPath, Image(Entry("B")));
  EXPECT_EQ(Merge(Entry("A")), MergeOutcome::kAdded);
  EXPECT_EQ(Merge(Entry("B")), MergeOutcome::kDuplicate);
  EXPECT_EQ(List(), Image(Entry("B")) + AddedImage(Entry("A")));
  EXPECT_EQ(fs_.FileBytes("/bbs/list/veldris.bak"), AddedImage(Entry("A")));

  ASSERT_TRUE(fs_.Delete("/bbs/list/VELDRIS.DAT").ok());
  EXPECT_EQ(Merge(Entry("B")), MergeOutcome::kAdded);
  EXPECT_EQ(List(), AddedImage(Entry("B")));

  // The queue is followed the same way.
  EXPECT_EQ(Merge(Entry("Q1"), true), MergeOutcome::kAdded);
  ASSERT_TRUE(fs_.Rename("/bbs/list/VELDRIS.IBT", "/bbs/list/SENT.IBT").ok());
  EXPECT_EQ(Merge(Entry("Q2"), true), MergeOutcome::kAdded);
  EXPECT_EQ(fs_.FileBytes(kQueueHostPath), AddedImage(Entry("Q2")));
  EXPECT_EQ(fs_.FileBytes("/bbs/list/sent.ibt"), AddedImage(Entry("Q1")));
}

TEST(MergeFlush, SyncsTheListAndTheQueueWhenWritten) {
  MemoryFileSystem memory;
  memory.AddDirectory("/list");
  platform::FaultInjectingFileSystem fs(memory);
  ListMerger merger(fs, "/list");
  auto syncs = [&] {
    std::vector<std::string> paths;
    for (const auto& step : fs.steps()) {
      if (step.kind == platform::StepKind::kSync) paths.push_back(step.hostPath);
    }
    return paths;
  };
  // The note of the space each append reserves is on the disk before the
  // space is (its directory with it, when the note is new).
  ASSERT_TRUE(support::MergeOne(merger, Entry("A"), false).ok());
  ASSERT_TRUE(merger.Flush().ok());
  EXPECT_EQ(syncs(), (std::vector<std::string>{"/list/tarnwick.rsv", "/list/veldris.dat"}));
  ASSERT_TRUE(support::MergeOne(merger, Entry("B"), true).ok());
  ASSERT_TRUE(merger.Flush().ok());
  // The queue is made durable before the list, as it is written before it.
  EXPECT_EQ(syncs(), (std::vector<std::string>{"/list/tarnwick.rsv", "/list/veldris.dat", "/list/tarnwick.rsv",
                                               "/list/veldris.ibt", "/list/tarnwick.rsv", "/list/veldris.dat"}));

  fs.SetHook([](const platform::FileStep& step) {
    return step.kind == platform::StepKind::kSync && step.hostPath == "/list/veldris.dat" ? EIO : 0;
  });
  ASSERT_TRUE(support::MergeOne(merger, Entry("C"), false).ok());
  EXPECT_EQ(merger.Flush().errorNumber(), EIO);
}

// Entries that all come out duplicates may be what an earlier run wrote and
// never flushed before it stopped on the same packet: the flush before the
// packet goes covers the list and the queue all the same.
TEST(MergeFlush, SyncsListAndQueueAlsoWhenOnlyDuplicatesWereMerged) {
  MemoryFileSystem memory;
  memory.AddDirectory("/list");
  const auto record = Entry("EARLIER").Encode();
  const std::string bytes(record.begin(), record.end());
  memory.AddFile("/list/veldris.dat", bytes);
  memory.AddFile("/list/veldris.ibt", bytes);
  platform::FaultInjectingFileSystem fs(memory);
  ListMerger merger(fs, "/list");
  ASSERT_EQ(*support::MergeOne(merger, Entry("earlier"), true), MergeOutcome::kDuplicate);
  ASSERT_TRUE(merger.Flush().ok());
  std::vector<std::string> syncs;
  for (const auto& step : fs.steps()) {
    if (step.kind == platform::StepKind::kSync) syncs.push_back(step.hostPath);
  }
  EXPECT_EQ(syncs, (std::vector<std::string>{"/list/veldris.ibt", "/list/veldris.dat"}));
}

// A queue the merge flushed itself is flushed again by Flush once anything
// went to it since: here a chunk whose second record waits in vain behind
// a door's part record, after its first went in.
TEST(MergeFlush, SyncsAQueueWrittenAfterItsLastFlush) {
  MemoryFileSystem memory;
  memory.SetLeasesAvailable(false);  // one record per write
  memory.AddDirectory("/list");
  platform::FaultInjectingFileSystem fs(memory);
  ListMerger merger(fs, "/list");
  ASSERT_EQ(*support::MergeOne(merger, Entry("A"), true), MergeOutcome::kAdded);
  int queueWrites = 0;
  memory.SetLookHook([&](const platform::LookEvent& event) {
    if (event.kind != platform::LookKind::kWrote || event.hostPath != "/list/veldris.ibt") return;
    if (++queueWrites == 1) memory.WriteBytes("/list/veldris.ibt", std::string(100, 'd'));
  });
  const std::string chunk = Image(Entry("B")) + Image(Entry("C"));
  std::vector<MergeOutcome> outcomes;
  ASSERT_TRUE(merger
                  .MergeChunk(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(chunk.data()),
                                                            chunk.size()),
                              true, outcomes)
                  .ok());
  memory.SetLookHook(nullptr);
  ASSERT_EQ(queueWrites, 1);
  EXPECT_EQ(outcomes, (std::vector<MergeOutcome>{MergeOutcome::kListBusy, MergeOutcome::kListBusy}));
  const int before = fs.stepCount();
  ASSERT_TRUE(merger.Flush().ok());
  std::vector<std::string> syncs;
  for (const auto& step : fs.steps()) {
    if (step.number > before && step.kind == platform::StepKind::kSync) syncs.push_back(step.hostPath);
  }
  EXPECT_EQ(syncs, (std::vector<std::string>{"/list/veldris.ibt", "/list/veldris.dat"}));
}

}  // namespace
}  // namespace tarnwick::listdata

namespace tarnwick::listdata {
namespace {

// A chunk costs one look at the list and one append to each file, the queue
// written and flushed before the list; a key twice in the chunk is added
// once. Where nobody else has a file open (a write lease is granted) the
// chunk's added entries go in one write; where no lease can be had, one by
// one, each where the file then ends (a door's PUT then writes over one
// record, never cuts a chunk in two).
class MergeChunk : public ::testing::TestWithParam<bool> {};

TEST_P(MergeChunk, OneLookPerChunkTheQueueFlushedFirst) {
  const bool leases = GetParam();
  MemoryFileSystem memory;
  memory.SetLeasesAvailable(leases);
  memory.AddDirectory("/list");
  memory.AddFile("/list/veldris.dat", Image(Entry("OLD")) + Image(Entry("OTHER")));
  memory.AddFile("/list/veldris.ibt", "");
  platform::FaultInjectingFileSystem fs(memory);
  ListMerger merger(fs, "/list");
  std::string chunk;
  for (const char* key : {"new 1", "old", "NEW 1", "new 2", "other  "}) chunk += Image(Entry(key));
  std::vector<MergeOutcome> outcomes;
  double shown = -1;
  ASSERT_TRUE(
      merger
          .MergeChunk(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()),
                      true, outcomes, [&](double count) { shown = count; })
          .ok());
  EXPECT_EQ(outcomes,
            (std::vector<MergeOutcome>{MergeOutcome::kAdded, MergeOutcome::kDuplicate, MergeOutcome::kDuplicate,
                                       MergeOutcome::kAdded, MergeOutcome::kDuplicate}));
  // Before the last entry a literal merge shows the 2 records and the 2 added.
  EXPECT_EQ(shown, 4);
  std::vector<std::string> steps;
  for (const platform::FileStep& step : fs.steps()) {
    steps.push_back(std::string(platform::StepOperationName(step.kind)) + " " + step.hostPath);
  }
  if (leases) {
    EXPECT_EQ(steps,
              (std::vector<std::string>{"open /list/veldris.dat", "open /list/veldris.ibt", "open /list/tarnwick.rsv",
                                        "write /list/tarnwick.rsv", "fsync /list/tarnwick.rsv", "fsync /list",
                                        "truncate /list/veldris.ibt", "write /list/veldris.ibt",
                                        "fsync /list/veldris.ibt", "write /list/tarnwick.rsv",
                                        "fsync /list/tarnwick.rsv", "truncate /list/veldris.dat",
                                        "write /list/veldris.dat"}));
  } else {
    EXPECT_EQ(steps,
              (std::vector<std::string>{"open /list/veldris.dat", "open /list/veldris.ibt", "write /list/veldris.ibt",
                                        "write /list/veldris.ibt", "fsync /list/veldris.ibt", "write /list/veldris.dat",
                                        "write /list/veldris.dat"}));
  }
  const std::string added = AddedImage(Entry("new 1")) + AddedImage(Entry("new 2"));
  EXPECT_EQ(memory.FileBytes("/list/veldris.ibt"), added);
  EXPECT_EQ(memory.FileBytes("/list/veldris.dat"), Image(Entry("OLD")) + Image(Entry("OTHER")) + added);
}

INSTANTIATE_TEST_SUITE_P(Leases, MergeChunk, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
  return std::string(param.param ? "OneWriteUnderALease" : "RecordByRecordWithoutLeases");
});

}  // namespace
}  // namespace tarnwick::listdata
