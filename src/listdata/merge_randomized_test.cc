// The indexed merge against a plain scan of the list from record 1, over
// random lists and packets, with the list door appending between merges and
// the list being replaced or cut short now and then.
#include <chrono>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "doubles/memory_file_system.h"
#include "listdata/list_entry.h"
#include "listdata/merge.h"
#include "platform/record_file.h"

namespace tarnwick::listdata {
namespace {

constexpr char kListHostPath[] = "/list/veldris.dat";
constexpr char kQueueHostPath[] = "/list/veldris.ibt";

// A small pool of key stems, so that keys meet often, written with random
// case, trailing blanks and now and then a leading blank or a zero byte.
std::string RandomKey(std::mt19937& random) {
  static const char* const kStems[] = {"alpha", "Beta Board", "gamma", "delta", "EPS", "zeta", "", "Eta 9"};
  std::string key = kStems[random() % std::size(kStems)];
  for (char& c : key) {
    if (random() % 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  switch (random() % 8) {
    case 0:
      key = " " + key;
      break;
    case 1:
      key += std::string(1, '\0');
      break;
    case 2:
      key += std::to_string(random() % 5);
      break;
    default:
      break;
  }
  key += std::string(random() % 3, ' ');
  return key;
}

ListEntry RandomEntry(std::mt19937& random) {
  std::array<std::uint8_t, ListEntry::kSize> bytes{};
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  ListEntry entry = ListEntry::Decode(bytes);
  platform::SetText(entry.entryKey, RandomKey(random));
  return entry;
}

std::string Image(const ListEntry& entry) {
  const auto bytes = entry.Encode();
  return std::string(bytes.begin(), bytes.end());
}

// The merge as a literal scan: every whole record from 1 up to the first
// match, else an append behind the last whole record.
MergeOutcome LiteralMerge(std::string& list, std::string& queue, const ListEntry& received, bool alsoQueue) {
  const std::string key = EntryKeyOf(received);
  const std::size_t whole = list.size() / ListEntry::kSize;
  for (std::size_t r = 0; r < whole; ++r) {
    std::array<std::uint8_t, ListEntry::kSize> bytes{};
    std::copy_n(list.begin() + static_cast<std::ptrdiff_t>(r * ListEntry::kSize), ListEntry::kSize, bytes.begin());
    if (EntryKeyOf(ListEntry::Decode(bytes)) == key) return MergeOutcome::kDuplicate;
  }
  ListEntry added;
  CopyEntryFields(received, added);
  list = list.substr(0, whole * ListEntry::kSize) + Image(added);
  if (alsoQueue) queue += Image(added);
  return MergeOutcome::kAdded;
}

// How the merges go: the largest chunk, and whether a write lease can be
// had (one write for a chunk) or not (one record per write).
struct Way {
  std::size_t largestChunk;  // 1: one entry at a time
  bool leases;
};

class MergeRandomized : public ::testing::TestWithParam<Way> {};

TEST_P(MergeRandomized, IndexedMergeGivesTheOutcomesOfAFullScan) {
  const Way way = GetParam();
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    platform::MemoryFileSystem fs;
    fs.SetLeasesAvailable(way.leases);
    fs.AddDirectory("/list");
    std::string list;
    std::string queue;
    const bool hasList = random() % 4 != 0;
    if (hasList) {
      for (auto i = random() % 30; i > 0; --i) list += Image(RandomEntry(random));
      if (random() % 3 == 0) list += std::string(random() % 450, 'f');  // a fragment at the end
      fs.AddFile(kListHostPath, list);
    }
    ListMerger merger(fs, "/list");
    std::vector<std::vector<ListEntry>> packets(6);
    for (std::vector<ListEntry>& entries : packets) {
      for (auto i = random() % 25; i > 0; --i) {
        // Repeats inside one packet.
        if (!entries.empty() && random() % 5 == 0) {
          entries.push_back(entries[random() % entries.size()]);
        } else {
          entries.push_back(RandomEntry(random));
        }
      }
    }
    for (const std::vector<ListEntry>& entries : packets) {
      const bool alsoQueue = random() % 2;
      // Merged a chunk at a time, as the inbound runs do; the door acts
      // between chunks. A chunk of one is the single merge.
      for (std::size_t first = 0; first < entries.size();) {
        const std::size_t size = std::min<std::size_t>(entries.size() - first, 1 + random() % way.largestChunk);
        std::string chunk;
        std::vector<MergeOutcome> expected;
        double expectedCount = -1;
        for (std::size_t i = first; i < first + size; ++i) {
          expectedCount = static_cast<double>(list.size()) / ListEntry::kSize;
          expected.push_back(LiteralMerge(list, queue, entries[i], alsoQueue));
          chunk += Image(entries[i]);
        }
        first += size;
        double count = -1;
        std::vector<MergeOutcome> outcomes;
        const platform::Status merged = merger.MergeChunk(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()), alsoQueue,
            outcomes, [&](double c) { count = c; });
        ASSERT_TRUE(merged.ok()) << merged.ToString();
        ASSERT_EQ(outcomes, expected) << "chunk of " << size;
        // The count the literal merge showed for the chunk's last entry.
        ASSERT_EQ(count, expectedCount);
        ASSERT_EQ(fs.FileBytes(kListHostPath), list);

        // The list door between merges: appends, a fragment being written,
        // and now and then a whole new or shortened list.
        switch (random() % 14) {
          case 0: {
            // Another file under the name, no shorter, holding other records.
            const std::size_t whole = list.size() / ListEntry::kSize;
            list.clear();
            for (auto i = whole + random() % 3; i > 0; --i) list += Image(RandomEntry(random));
            fs.AddFile(kListHostPath, list);
            break;
          }
          case 1: {
            const std::size_t whole = list.size() / ListEntry::kSize;
            list = list.substr(0, whole * ListEntry::kSize) + Image(RandomEntry(random));
            fs.AddFile(kListHostPath, list);  // the same records and one more, in a new file
            break;
          }
          case 2: {
            auto door = fs.Open("/list/VELDRIS.DAT", platform::Sharing::kDenyNone);
            ASSERT_TRUE(door.ok());
            const ListEntry appended = RandomEntry(random);
            ASSERT_TRUE(platform::RecordFile(**door, ListEntry::kSize).Append(appended.Encode()).ok());
            ASSERT_TRUE((*door)->Close().ok());
            list = list.substr(0, list.size() / ListEntry::kSize * ListEntry::kSize) + Image(appended);
            break;
          }
          case 3: {
            list += std::string(random() % 450, 'g');
            fs.AddFile(kListHostPath, list);
            break;
          }
          case 4: {
            const std::size_t keep = list.empty() ? 0 : random() % (list.size() + 1);
            auto door = fs.Open("/list/VELDRIS.DAT", platform::Sharing::kDenyNone);
            ASSERT_TRUE(door.ok());
            ASSERT_TRUE((*door)->Truncate(keep).ok());  // same file, shorter
            ASSERT_TRUE((*door)->Close().ok());
            list.resize(keep);
            break;
          }
          case 5: {
            // A backup by rename, then a new list of its own records.
            ASSERT_TRUE(fs.Rename("/list/VELDRIS.DAT", "/list/VELDRIS.BAK").ok());
            list.clear();
            if (random() % 2) {  // else the next merge creates it
              for (auto i = random() % 4; i > 0; --i) list += Image(RandomEntry(random));
              fs.AddFile(kListHostPath, list);
            }
            break;
          }
          default:
            break;
        }
        // The door's part records here are left by a crash, not written at
        // this moment: seconds old by the next merge, so written over.
        fs.AdvanceTime(std::chrono::seconds(10));
      }
      ASSERT_TRUE(merger.Flush().ok());
    }
    EXPECT_EQ(fs.FileBytes(kQueueHostPath).value_or(""), queue);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, MergeRandomized,
                         ::testing::Values(Way{1, true}, Way{6, true}, Way{30, true}, Way{1, false}, Way{6, false}),
                         [](const ::testing::TestParamInfo<Way>& param) {
                           return (param.param.largestChunk == 1
                                       ? std::string("OneAtATime")
                                       : "ChunksOfUpTo" + std::to_string(param.param.largestChunk)) +
                                  (param.param.leases ? "" : "WithoutLeases");
                         });

}  // namespace
}  // namespace tarnwick::listdata
