/*
 * Checks the stored form of a ListEntry byte by byte, then the counting, reading, appending and
 * copying of records in files held in memory. Most expectations are whole images or whole file
 * contents, so a stray change anywhere in them shows, not only one in the field under test. Random
 * records come from generators with fixed seeds, which makes a failure repeat on the next run.
 * Tests of a single list file share a fixture; the CopyRecords test builds a new file system for
 * each case.
 */
#include "listdata/list_entry.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "doubles/memory_file_system.h"
#include "listdata/list_append.h"
#include "platform/record_bytes.h"
#include "platform/record_file.h"

namespace tarnwick::listdata {
namespace {

using platform::MemoryFileSystem;

// Keeps the low 8 bits of each draw. The generator is taken by reference, so calls in a row give
// different records.
std::array<std::uint8_t, ListEntry::kSize> RandomImage(std::mt19937& random) {
  std::array<std::uint8_t, ListEntry::kSize> bytes{};
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Built from a pair of iterators, so zero bytes inside the record are kept and the string is 450
// long.
std::string Bytes(const std::array<std::uint8_t, ListEntry::kSize>& image) {
  return std::string(image.begin(), image.end());
}

TEST(ListEntry, DecodeEncodeKeepsEveryByte) {
  std::mt19937 random(7);
  for (int i = 0; i < 50; ++i) {
    const auto image = RandomImage(random);
    // Random bytes come back only if texts are carried raw, without trimming or case change. A
    // byte that no field covered would return as 0, since Encode starts from zeros.
    EXPECT_EQ(ListEntry::Decode(image).Encode(), image);
  }
}

TEST(ListEntry, FieldsSitAtTheirOffsets) {
  ListEntry entry;
  platform::SetText(entry.textA, "A");
  platform::SetText(entry.textB, "B");
  entry.byteC = 0xC3;
  platform::SetText(entry.entryKey, "KEY");
  platform::SetText(entry.textD, "D");
  // The two bytes of each number differ, so their order shows: 0x1234 must be stored as 34 then
  // 12.
  entry.wordE = 0x1234;
  entry.wordF = 0xABCD;
  for (int i = 0; i < 5; ++i) platform::SetText(entry.textG[i], std::string(1, static_cast<char>('1' + i)));
  const auto image = entry.Encode();
  EXPECT_EQ(image[0], 'A');
  // Last byte of textA: SetText fills the rest of a field with blanks, right up to where textB
  // begins.
  EXPECT_EQ(image[34], ' ');
  EXPECT_EQ(image[35], 'B');
  EXPECT_EQ(image[45], 0xC3);
  EXPECT_EQ(std::string(image.begin() + 46, image.begin() + 49), "KEY");
  EXPECT_EQ(image[105], ' ');
  EXPECT_EQ(image[106], 'D');
  EXPECT_EQ(image[146], 0x34);
  EXPECT_EQ(image[147], 0x12);
  EXPECT_EQ(image[148], 0xCD);
  EXPECT_EQ(image[149], 0xAB);
  // The fifth text starts at 150 + 60 * 4 = 390 and holds '5'.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(image[150 + 60 * i], '1' + i);
  EXPECT_EQ(image[449], ' ');
}

TEST(ListEntry, NewEntryIsZeroBytes) {
  const auto image = ListEntry().Encode();
  // ASSERT ends the test at the first wrong byte instead of reporting up to 450 of them.
  for (auto b : image) ASSERT_EQ(b, 0);
}

TEST(ListEntry, KeyOfTrimsTrailingBlanksAndUpperCasesAToZOnly) {
  // The last case needs the explicit length 3 to keep its zero byte. That byte is no blank, so
  // trimming the padding behind it stops there and the key keeps three characters.
  struct Case {
    std::string stored;
    std::string key;
  } cases[] = {
      {"Abc xyz", "ABC XYZ"},
      {"  lead", "  LEAD"},
      {"caf\x82", "CAF\x82"},  // an accented letter stays as it is
      {"", ""},                // all blanks
      {std::string("ab\0", 3), std::string("AB\0", 3)},
  };
  for (const Case& c : cases) {
    ListEntry entry;
    platform::SetText(entry.entryKey, c.stored);
    EXPECT_EQ(EntryKeyOf(entry), c.key) << c.stored;
    // The same key read straight from the stored record.
    EXPECT_EQ(StoredEntryKey(entry.Encode()), c.key) << c.stored;
  }
  ListEntry zero;  // 60 zero bytes: not blanks, so nothing is trimmed
  EXPECT_EQ(EntryKeyOf(zero), std::string(60, '\0'));
  EXPECT_EQ(StoredEntryKey(zero.Encode()), std::string(60, '\0'));
}

// Every whole record of a run of records loses its wordE, nothing else
// changes, and a part record at the end is left alone.
TEST(ListEntry, ClearWordEOfEveryWholeRecord) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> records;
  for (int i = 0; i < 3; ++i) {
    const auto image = RandomImage(random);
    records.insert(records.end(), image.begin(), image.end());
  }
  records.resize(records.size() + ListEntry::kWordEOffset + 2, 0x55);  // a part record reaching past wordE
  // Taken after the resize, so it includes the part record: 3 * 450 + 148 = 1498 bytes. The 0x55
  // bytes at 1496 and 1497, where a fourth wordE would stand, must survive.
  std::vector<std::uint8_t> expected = records;
  for (int i = 0; i < 3; ++i) {
    expected[i * ListEntry::kSize + ListEntry::kWordEOffset] = 0;
    expected[i * ListEntry::kSize + ListEntry::kWordEOffset + 1] = 0;
  }
  ClearWordE(records);
  EXPECT_EQ(records, expected);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ListEntry::Decode(std::span<const std::uint8_t, ListEntry::kSize>(records.data() + i * ListEntry::kSize,
                                                                                ListEntry::kSize))
                  .wordE,
              0);
  }
}

// Holds one list file in memory. Tests that loop call OpenWith again for the same name, and each
// round starts from the bytes given.
class ListFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::File> OpenWith(std::string_view bytes) {
    fs_.AddFile("/LIST.DAT", bytes);
    auto file = fs_.Open("LIST.DAT", platform::Sharing::kDenyNone);
    EXPECT_TRUE(file.ok()) << file.status().ToString();
    return std::move(file.value());
  }
  // A missing file yields a text that no expected content equals, so the comparison fails and says
  // why.
  std::string Contents() { return fs_.FileBytes("/LIST.DAT").value_or("<missing>"); }
  // Record `position` (from 1) as the program reads a list's record.
  static platform::Result<ListEntry> Read(platform::File& file, std::uint64_t position) {
    std::array<std::uint8_t, ListEntry::kSize> bytes{};
    // Positions count from 1, so position 2 starts at byte 450.
    TW_RETURN_IF_ERROR(platform::RecordFile(file, ListEntry::kSize).Read(position, bytes));
    return ListEntry::Decode(bytes);
  }

  MemoryFileSystem fs_;
};

TEST_F(ListFileTest, CountKeepsTheFraction) {
  auto file = OpenWith(std::string(1000, 'x'));
  auto count = EntryCount(*file);
  ASSERT_TRUE(count.ok());
  // 1000 bytes are two whole records and 100 bytes over, about 2.22; a whole-number division would
  // give 2.
  EXPECT_DOUBLE_EQ(*count, 1000.0 / 450.0);
}

TEST_F(ListFileTest, ReadBeyondTheEndGivesZeroBytes) {
  // Position 2 starts at byte 450 and finds 100 of its 450 bytes; position 3 starts at 900, past
  // the end at 550. Both reads succeed, with zero bytes for what is lacking.
  auto file = OpenWith(std::string(450, 'a') + std::string(100, 'b'));
  auto second = Read(*file, 2);
  ASSERT_TRUE(second.ok());
  const auto image = second->Encode();
  EXPECT_EQ(std::string(image.begin(), image.begin() + 100), std::string(100, 'b'));
  EXPECT_EQ(std::string(image.begin() + 100, image.end()), std::string(350, '\0'));
  auto third = Read(*file, 3);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(Bytes(third->Encode()), std::string(450, '\0'));
}

// The append position is the whole-record count + 1 for every fragment size:
// the fragment is overwritten and the file stays aligned to its records.
TEST_F(ListFileTest, AppendOverwritesAFragmentOfAnySize) {
  std::mt19937 random(3);
  const ListEntry entry = ListEntry::Decode(RandomImage(random));
  // 224 to 226 lie around half a record: (900 + 226) / 450 is just over 2.5, so a count rounded to
  // the nearest would append at 1350 instead of 900.
  for (std::size_t fragment : {0, 1, 100, 224, 225, 226, 449}) {
    const std::string before = std::string(900, 'r') + std::string(fragment, 'f');
    auto file = OpenWith(before);
    platform::Result<std::uint64_t> offset = AppendOneRecord(fs_, *file, entry.Encode());
    ASSERT_TRUE(offset.ok());
    EXPECT_EQ(*offset, 900u) << "fragment " << fragment;
    ASSERT_TRUE(file->Close().ok());
    // Every fragment is shorter than a record, so the new one covers it whole and the file ends at
    // 1350 bytes.
    EXPECT_EQ(Contents(), std::string(900, 'r') + Bytes(entry.Encode())) << "fragment " << fragment;
  }
}

// A single entry written beside the door (tarnwickctl add-entry): a half
// record at the end is looked at again for a moment before it is written
// over, so that the door's record that becomes whole meanwhile stays.
TEST_F(ListFileTest, AppendOneRecordWaitsAMomentForTheDoorsHalfRecord) {
  std::mt19937 random(4);
  const ListEntry entry = ListEntry::Decode(RandomImage(random));
  const std::string door = Bytes(RandomImage(random));
  struct Case {
    const char* what;
    int wholeAtPause;  // the door's record whole at this pause (0: never)
    std::string after;
  };
  const std::vector<Case> cases = {
      {"whole at the first look again", 1, std::string(900, 'r') + door + Bytes(entry.Encode())},
      {"whole at the last look", kFragmentLooks, std::string(900, 'r') + door + Bytes(entry.Encode())},
      {"never whole: a dead writer's", 0, std::string(900, 'r') + Bytes(entry.Encode())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 900 bytes and the first 200 of the door's record: the file ends at 1100, inside the third
    // record.
    auto file = OpenWith(std::string(900, 'r') + door.substr(0, 200));
    int pauses = 0;
    fs_.SetLookHook([&](const platform::LookEvent& event) {
      // Only pauses are counted, as the increment is not reached for other events. At the chosen
      // pause the remaining 250 bytes go in at 1100 and complete the record at 1350. The count is
      // at least 1 when compared, so a case with 0 never matches.
      if (event.kind == platform::LookKind::kPause && ++pauses == c.wholeAtPause) {
        fs_.WriteBytes("/LIST.DAT", door.substr(200), 1100);
      }
    });
    ASSERT_TRUE(AppendOneRecord(fs_, *file, entry.Encode()).ok());
    // The hook refers to `pauses` and `c`, which end with this round while fs_ lives on, so it is
    // taken out here.
    fs_.SetLookHook({});
    ASSERT_TRUE(file->Close().ok());
    EXPECT_EQ(Contents(), c.after);
  }
}

TEST_F(ListFileTest, WriteEntryAtAPosition) {
  auto file = OpenWith(std::string(900, 'r'));
  ListEntry entry;
  platform::SetText(entry.entryKey, "K");
  ASSERT_TRUE(platform::RecordFile(*file, ListEntry::kSize).Write(1, entry.Encode()).ok());
  ASSERT_TRUE(file->Close().ok());
  // Position 1 is the first record; the second stays and the file does not grow.
  EXPECT_EQ(Contents(), Bytes(entry.Encode()) + std::string(450, 'r'));
}

TEST_F(ListFileTest, AWriteErrorIsReported) {
  auto file = OpenWith("");
  // The file is empty, so there is no part record to settle, and the error number given here must
  // come back unchanged in the status.
  fs_.FailNext(platform::FileOperation::kWrite, ENOSPC);
  const platform::Status status = AppendOneRecord(fs_, *file, ListEntry().Encode()).status();
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.errorNumber(), ENOSPC);
}

// Records copied from an index to an index, in chunks: across chunk
// boundaries, from a source shorter than asked (zero bytes for the rest),
// with and without a change applied to each chunk.
TEST(CopyRecords, CopiesWholeRecordsChunkByChunk) {
  std::mt19937 random(5);
  std::string source;
  // 600 records make chunks of 256, 256 and 88.
  for (int i = 0; i < 600; ++i) source += Bytes(RandomImage(random));
  // From 550 only 50 of the 100 records exist, and from 300 only 300 of the 400; the rest must be
  // zero bytes. 258 records leave a last chunk of two. A count of 0 must leave the target as it
  // was.
  struct Case {
    std::uint64_t first, count, targetFirst;
    bool clearWordE;
  } cases[] = {{0, 600, 0, false}, {10, 300, 2, true},  {550, 100, 0, false},
               {0, 0, 1, false},   {255, 258, 0, true}, {300, 400, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.count) + " " + std::to_string(c.targetFirst));
    MemoryFileSystem fs;
    fs.AddFile("/SRC.DAT", source);
    // Two records already in the target show whether anything before targetFirst is touched: from
    // targetFirst 1 on, record 0 must keep its 't' bytes.
    fs.AddFile("/DST.DAT", std::string(2 * ListEntry::kSize, 't'));
    auto from = fs.Open("SRC.DAT", platform::Sharing::kDenyNone);
    auto to = fs.Open("DST.DAT", platform::Sharing::kDenyNone);
    ASSERT_TRUE(from.ok() && to.ok());
    ASSERT_TRUE(CopyRecords(**from, c.first, c.count, **to, c.targetFirst, c.clearWordE ? ClearWordE : nullptr).ok());
    // substr throws for a start past the end, hence the min; it cuts a count that is too long by
    // itself, and the resize below adds the zero bytes.
    std::string copied =
        source.substr(std::min<std::size_t>(source.size(), c.first * ListEntry::kSize), c.count * ListEntry::kSize);
    copied.resize(c.count * ListEntry::kSize, '\0');
    if (c.clearWordE) {
      ClearWordE(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(copied.data()), copied.size()));
    }
    std::string expected = std::string(2 * ListEntry::kSize, 't');
    // The target grows only when the copy reaches past its two records: 400 records from index 1
    // end at 401 * 450, while a count of 0 leaves 900 bytes.
    expected.resize(std::max(expected.size(), (c.targetFirst + c.count) * ListEntry::kSize));
    expected.replace(c.targetFirst * ListEntry::kSize, copied.size(), copied);
    EXPECT_EQ(fs.FileBytes("/DST.DAT"), expected);
  }
}

TEST(CopyEntryFields, CarriesEverythingButWordE) {
  std::mt19937 random(11);
  ListEntry source = ListEntry::Decode(RandomImage(random));
  // Not 0, so that a wordE carried over would show in the new target.
  source.wordE = 7;
  ListEntry target;
  CopyEntryFields(source, target);
  EXPECT_EQ(target.wordE, 0);
  auto sourceImage = source.Encode();
  auto targetImage = target.Encode();
  // The target's wordE is still 0, so the source's is cleared before the images are compared;
  // every other byte must match.
  ClearWordE(sourceImage);
  EXPECT_EQ(targetImage, sourceImage);

  // A target with content of its own shows that wordE is left as it stands there, not set to 0.
  ListEntry other = ListEntry::Decode(RandomImage(random));
  const std::uint16_t keptWordE = other.wordE;
  CopyEntryFields(source, other);
  EXPECT_EQ(other.wordE, keptWordE);
}

}  // namespace
}  // namespace tarnwick::listdata
