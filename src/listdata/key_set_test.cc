#include "listdata/key_set.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/alike_keys.h"

namespace tarnwick::listdata {
namespace {

// A record whose entryKey field holds `key` as stored (60 bytes: cut, or
// filled out with blanks), every other byte `around`.
std::array<std::uint8_t, ListEntry::kSize> Record(std::string_view key, std::uint8_t around = 'x') {
  std::array<std::uint8_t, ListEntry::kSize> record{};
  record.fill(around);
  ListEntry entry = ListEntry::Decode(record);
  platform::SetText(entry.entryKey, key);
  return entry.Encode();
}

ComparedKey KeyOfText(std::string_view key, std::uint8_t around = 'x') { return RecordKey(Record(key, around), 0); }

TEST(ComparedKey, KeysCompareAsTheListSaysTheyDo) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const std::string sixty(60, 'k');
  const Case cases[] = {
      {"Board One", "BOARD ONE", true},
      {"Board One", "board one     ", true},
      {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", true},
      {"", "", true},                               // all blanks
      {"", "    ", true},                           // blanks are what the field is filled with
      {sixty, sixty + "more", true},                // the field holds 60 bytes
      {"Board One", " Board One", false},           // a leading blank counts
      {"Board  One", "Board One", false},           // so do blanks inside
      {"Board", std::string("Board\0", 6), false},  // a zero byte is no blank
      {"Board", "Board\t", false},                  // nor is a tab
      {"Caf\x82", "CAF\x90", false},                // accented letters keep their case
      {"\xe1", "\xc1", false},                      // a-z only, not bytes with the high bit
      {"@", "`", false},                            // the bytes either side of the letters
      {"[", "{", false},
      {std::string(59, 'a') + "b", std::string(59, 'A') + "B", true},
      {std::string(59, 'a') + "b", std::string(59, 'a') + "c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.a + "\" / \"" + c.b + "\"");
    const ComparedKey a = KeyOfText(c.a);
    const ComparedKey b = KeyOfText(c.b, 'y');  // the bytes around the key are never taken in
    EXPECT_EQ(a.view() == b.view(), c.equal);
    if (c.equal) {
      EXPECT_EQ(KeyHash(a), KeyHash(b));
    }
  }
}

// The word-at-a-time form is the comparison rule of the stored field.
TEST(ComparedKey, IsTheStoredKeyTrimmedAndUpperCased) {
  std::mt19937 random(11);
  const char kBytes[] = {' ', ' ', ' ', 'a', 'z', 'A', 'Z', 'm', '@', '[', '`', '{', '\0', '\x81', '\xe1', '\xff'};
  for (int n = 0; n < 2000; ++n) {
    std::array<std::uint8_t, ListEntry::kSize> record{};
    for (auto& b : record) b = static_cast<std::uint8_t>(random());
    const std::size_t length = random() % 61;
    for (std::size_t i = 0; i < ListEntry::kEntryKeyWidth; ++i) {
      record[ListEntry::kEntryKeyOffset + i] =
          i < length ? static_cast<std::uint8_t>(kBytes[random() % sizeof(kBytes)]) : std::uint8_t{' '};
    }
    const ComparedKey key = RecordKey(record, 0);
    ASSERT_EQ(key.view(), StoredEntryKey(record)) << n;
    ASSERT_EQ(KeyHash(key), support::StoredKeyHash(key.view())) << n;
  }
}

TEST(ComparedKey, RecordKeysGivesEveryWholeRecordsKey) {
  std::vector<std::uint8_t> records;
  for (const char* key : {"one", "TWO", "three  "}) {
    const auto record = Record(key);
    records.insert(records.end(), record.begin(), record.end());
  }
  records.resize(records.size() + 100, 'p');  // a part record is no record
  std::vector<ComparedKey> keys;
  std::vector<std::uint64_t> hashes;
  RecordKeys(records, keys, hashes);
  ASSERT_EQ(keys.size(), 3u);
  ASSERT_EQ(hashes.size(), 3u);
  EXPECT_EQ(keys[0].view(), "ONE");
  EXPECT_EQ(keys[1].view(), "TWO");
  EXPECT_EQ(keys[2].view(), "THREE");
  for (std::size_t r = 0; r < 3; ++r) EXPECT_EQ(hashes[r], KeyHash(keys[r]));
}

// Every key inserted is found, and no other, while the table grows (from
// nothing, and after room was made), and after it is cleared.
TEST(KeySet, FindsWhatWentInAcrossGrowth) {
  for (const std::uint64_t reserved : {std::uint64_t{0}, std::uint64_t{100}, std::uint64_t{5000}}) {
    SCOPED_TRACE(reserved);
    KeySet set;
    set.Reserve(reserved);
    std::vector<ComparedKey> keys;
    for (int n = 0; n < 3000; ++n) keys.push_back(KeyOfText("KEY " + std::to_string(n)));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_TRUE(set.Insert(keys[i].view(), KeyHash(keys[i])));
      ASSERT_FALSE(set.Insert(keys[i].view(), KeyHash(keys[i])));
      // Checked at every power of two, across each growth of the table.
      if ((i & (i + 1)) != 0) continue;
      for (std::size_t j = 0; j < keys.size(); ++j) {
        ASSERT_EQ(set.Holds(keys[j].view(), KeyHash(keys[j])), j <= i) << i << " " << j;
      }
    }
    EXPECT_EQ(set.size(), keys.size());
    set.Clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(set.Holds(keys[0].view(), KeyHash(keys[0])));
    set.InsertAll(keys, [&] {
      std::vector<std::uint64_t> hashes;
      for (const ComparedKey& key : keys) hashes.push_back(KeyHash(key));
      return hashes;
    }());
    EXPECT_EQ(set.size(), keys.size());
    for (const ComparedKey& key : keys) EXPECT_TRUE(set.Holds(key.view(), KeyHash(key)));
  }
}

// Two keys whose hashes agree in the bits the set looks at first (the slot
// of its smallest table and the tag kept in the slot) are still two keys.
TEST(KeySet, KeysWhoseHashesLookAlikeAreTwoKeys) {
  const auto [first, second] = support::KeysWhoseHashesLookAlike();
  ASSERT_FALSE(second.empty());
  ASSERT_NE(support::StoredKeyHash(first), support::StoredKeyHash(second));
  ASSERT_EQ(KeySet::FirstLook(support::StoredKeyHash(first)), KeySet::FirstLook(support::StoredKeyHash(second)));
  KeySet set;
  EXPECT_TRUE(set.Insert(first, support::StoredKeyHash(first)));
  EXPECT_FALSE(set.Holds(second, support::StoredKeyHash(second)));
  EXPECT_TRUE(set.Insert(second, support::StoredKeyHash(second)));
  EXPECT_TRUE(set.Holds(first, support::StoredKeyHash(first)));
  EXPECT_TRUE(set.Holds(second, support::StoredKeyHash(second)));
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace tarnwick::listdata
