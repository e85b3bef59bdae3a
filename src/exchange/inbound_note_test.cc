// The note of the packets kept for the list door: its bytes, and what a
// note cut short or garbled still gives.
#include "exchange/inbound_note.h"

#include "doubles/memory_file_system.h"

#include <gtest/gtest.h>

#include <random>

namespace tarnwick::exchange {
namespace {

// Builds three notes with 0, 1 and 2 records, so the empty list, one record and several records
// all get encoded. Only the first has mergedAt 0 and only the last has heldLong set. The seed is
// fixed, so both tests work on the same notes in every run.
std::vector<PacketNote> Notes() {
  std::mt19937 random(7);
  std::vector<PacketNote> notes;
  for (int n = 0; n < 3; ++n) {
    PacketNote note;
    note.name = "VRO00005.00" + std::to_string(n);
    note.stamp = platform::FileStamp{{random(), random()}, random(), static_cast<std::int64_t>(random())};
    note.firstLeft = static_cast<std::int64_t>(random());
    note.mergedAt = n == 0 ? 0 : static_cast<std::int64_t>(random());
    note.heldLong = n == 2;
    for (int r = 0; r < n; ++r) {
      listdata::NotedRecord record;
      record.file = r == 0 ? listdata::ListFile::kList : listdata::ListFile::kQueue;
      record.identity = {random(), random()};
      record.offset = 450 * random();
      for (auto& b : record.bytes) b = static_cast<std::uint8_t>(random());
      note.records.push_back(record);
    }
    notes.push_back(note);
  }
  return notes;
}

void ExpectSame(const std::vector<PacketNote>& got, const std::vector<PacketNote>& want) {
  // ASSERT_EQ leaves this helper at once when the sizes differ; without it the loop would index
  // past the end of the shorter vector.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].stamp, want[i].stamp);
    EXPECT_EQ(got[i].firstLeft, want[i].firstLeft);
    EXPECT_EQ(got[i].mergedAt, want[i].mergedAt);
    EXPECT_EQ(got[i].heldLong, want[i].heldLong);
    ASSERT_EQ(got[i].records.size(), want[i].records.size());
    for (std::size_t r = 0; r < got[i].records.size(); ++r) {
      EXPECT_EQ(got[i].records[r].file, want[i].records[r].file);
      EXPECT_EQ(got[i].records[r].identity, want[i].records[r].identity);
      EXPECT_EQ(got[i].records[r].offset, want[i].records[r].offset);
      EXPECT_EQ(got[i].records[r].bytes, want[i].records[r].bytes);
    }
  }
}

TEST(PacketNotes, DecodeGivesWhatWasEncoded) {
  const std::vector<PacketNote> notes = Notes();
  const std::vector<std::uint8_t> bytes = EncodePacketNotes(notes);
  ExpectSame(DecodePacketNotes(bytes), notes);
  // Encoding the decoded notes again also shows up a difference in a field that ExpectSame does
  // not compare.
  EXPECT_EQ(EncodePacketNotes(DecodePacketNotes(bytes)), bytes);
}

// A note cut short, or garbled, gives the whole entries before the damage:
// a packet not noted is merged again and its entries found by their keys.
TEST(PacketNotes, ANoteCutShortOrGarbledGivesTheEntriesBeforeTheDamage) {
  const std::vector<PacketNote> notes = Notes();
  const std::vector<std::uint8_t> bytes = EncodePacketNotes(notes);
  // The length of the first two notes alone serves as the offset of the third entry in the full
  // bytes.
  const std::size_t firstTwo = EncodePacketNotes({notes[0], notes[1]}).size();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::size_t entries;
  };
  std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 1);
  // The changed bytes are found by fixed distances from firstTwo, so these distances must follow
  // any change to the encoded layout. Both lie in the third entry, which leaves two entries to be
  // decoded.
  std::vector<std::uint8_t> badFile = bytes;
  badFile[firstTwo + 70] = 7;  // the third entry's first record: no such file
  std::vector<std::uint8_t> hugeCount = bytes;
  hugeCount[firstTwo + 13 + 7] = 0x7f;
  const std::vector<Case> cases = {
      {"whole", bytes, 3},
      {"one byte short", cut, 2},
      {"a record of no file", badFile, 2},
      {"a count beyond the note", hugeCount, 2},
      {"empty", {}, 0},
      {"zero bytes", std::vector<std::uint8_t>(200, 0), 0},
  };
  for (const Case& c : cases) {
    // Names the case in each failure reported from inside ExpectSame, which all six cases share.
    SCOPED_TRACE(c.what);
    const std::vector<PacketNote> got = DecodePacketNotes(c.bytes);
    ExpectSame(got, std::vector<PacketNote>(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(c.entries)));
  }
}

// A packet's note is its file's: another file under the packet's name (a
// packet of the same name received again) inherits no records from it.
TEST(InboundNoteFile, AnEntryIsFoundForItsOwnFileOnly) {
  platform::MemoryFileSystem fs;
  fs.AddDirectory("/module");
  fs.AddFile("/inbound/VRO00005.001", "x");
  InboundNote note(fs, "/module", "/inbound");
  const std::vector<PacketNote> notes = Notes();
  PacketNote entry = notes[0];
  entry.name = "VRO00005.001";
  const platform::FileStamp stamp = entry.stamp;
  ASSERT_TRUE(note.Put(entry).ok());
  ASSERT_TRUE(note.Load().ok());
  EXPECT_NE(note.Find("VRO00005.001", stamp), nullptr);
  struct Other {
    const char* what;
    platform::FileStamp stamp;
  };
  platform::FileStamp otherInode = stamp;
  otherInode.identity.inode += 1;
  platform::FileStamp longer = stamp;
  longer.length += 450;
  platform::FileStamp younger = stamp;
  younger.modifiedNanoseconds += 1;
  for (const Other& other : {Other{"another inode", otherInode}, Other{"longer", longer}, Other{"newer", younger}}) {
    SCOPED_TRACE(other.what);
    EXPECT_EQ(note.Find("VRO00005.001", other.stamp), nullptr);
  }
}

}  // namespace
}  // namespace tarnwick::exchange
