/*
 * Checks the stored form of a category record and the copying of the 40-record table, using an
 * in-memory file system. The copy tests fill source and target with different pseudo-random bytes,
 * copy through open files, close them, and compare the whole target with an image worked out by
 * hand.
 */
#include "listdata/category_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "doubles/memory_file_system.h"

namespace tarnwick::listdata {
namespace {

using platform::MemoryFileSystem;

// The same length and seed give the same bytes each time. As no byte is zero, any zero found in a
// target must have come from the copy's filling, not from the data.
std::string Pattern(std::size_t length, int seed) {
  std::mt19937 random(static_cast<unsigned>(seed));
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random() % 255 + 1);  // never a zero byte
  return bytes;
}

TEST(CategoryEntry, DecodeEncodeRoundTrip) {
  const std::string image = Pattern(37, 1);
  std::array<std::uint8_t, 37> bytes{};
  std::copy(image.begin(), image.end(), bytes.begin());
  // With random bytes in all 37 places, this fails if any byte belongs to no field or if a field
  // alters what it holds.
  EXPECT_EQ(CategoryEntry::Decode(bytes).Encode(), bytes);
  CategoryEntry entry;
  platform::SetText(entry.categoryText, "Games");
  entry.categoryWord = 0x0102;
  const auto out = entry.Encode();
  EXPECT_EQ(out[0], 'G');
  // The text is filled out with blanks up to its last byte, 34; the word follows with its low byte
  // first.
  EXPECT_EQ(out[34], ' ');
  EXPECT_EQ(out[35], 0x02);
  EXPECT_EQ(out[36], 0x01);
}

struct CopyCase {
  const char* name;
  std::optional<std::size_t> sourceLength;  // nullopt: missing, created by the open
  std::optional<std::size_t> targetLength;
  friend void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }
};

class CopyCategoryTableTest : public ::testing::TestWithParam<CopyCase> {};

// Both ways of writing give the same table.
TEST_P(CopyCategoryTableTest, FirstFortyRecordsFollowTheSource) {
  const CopyCase& c = GetParam();
  for (const CategoryCopy how : {CategoryCopy::kRecordByRecord, CategoryCopy::kInOneWrite}) {
    SCOPED_TRACE(how == CategoryCopy::kRecordByRecord ? "record by record" : "in one write");
    MemoryFileSystem fs;
    // A missing file and an empty one share the same expectation, because opening a missing file
    // creates it with no bytes.
    const std::string source = c.sourceLength ? Pattern(*c.sourceLength, 2) : "";
    const std::string target = c.targetLength ? Pattern(*c.targetLength, 3) : "";
    if (c.sourceLength) fs.AddFile("/src.grp", source);
    if (c.targetLength) fs.AddFile("/veldris.grp", target);
    auto from = fs.Open("SRC.GRP", platform::Sharing::kCompatibility);
    auto to = fs.Open("VELDRIS.GRP", platform::Sharing::kDenyNone);
    ASSERT_TRUE(from.ok() && to.ok());
    ASSERT_TRUE(CopyCategoryTable(**from, **to, how).ok());
    ASSERT_TRUE((*from)->Close().ok());
    ASSERT_TRUE((*to)->Close().ok());

    // Builds the expected target in three steps: cut the source at 1480 bytes, fill up with zeros,
    // then add the target's own tail. For TenRecords that is 370 source bytes and 1110 zeros; for
    // TargetOf45Records the last 185 bytes, records 41 to 45, are the old ones.
    std::string expected = source.substr(0, std::min<std::size_t>(source.size(), kCategoryTableBytes));
    expected.resize(kCategoryTableBytes, '\0');
    if (target.size() > kCategoryTableBytes) expected += target.substr(kCategoryTableBytes);
    EXPECT_EQ(fs.FileBytes("/veldris.grp"), expected);
    EXPECT_EQ(fs.FileBytes("/src.grp"), source);
  }
}

// 1480 bytes are 40 records of 37. The length 1000 is 27 whole records (999 bytes) and one byte
// more, so the copy has to complete a record that the source holds only in part.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyCategoryTableTest,
    ::testing::Values(CopyCase{"Exact", 1480, 1480}, CopyCase{"TenRecords", 370, 1480},
                      CopyCase{"EmptySource", 0, 1480}, CopyCase{"MissingSource", std::nullopt, 1480},
                      CopyCase{"OneByteIntoRecord28", 1000, 0}, CopyCase{"LongerSource", 2000, 100},
                      CopyCase{"TargetOf45Records", 1480, 1665}, CopyCase{"MissingTarget", 740, std::nullopt}),
    [](const ::testing::TestParamInfo<CopyCase>& param) { return std::string(param.param.name); });

TEST(CopyCategoryTable, AFailedWriteKeepsTheRecordsWrittenBefore) {
  MemoryFileSystem fs;
  const std::string source = Pattern(1480, 4);
  const std::string target = Pattern(1480, 5);
  fs.AddFile("/src.grp", source);
  fs.AddFile("/veldris.grp", target);
  auto from = fs.Open("SRC.GRP", platform::Sharing::kCompatibility);
  auto to = fs.Open("VELDRIS.GRP", platform::Sharing::kDenyNone);
  ASSERT_TRUE(from.ok() && to.ok());
  fs.FailNext(platform::FileOperation::kWrite, EIO, 3);
  // Uses the default, record by record; the other way makes a single write and would never reach a
  // third.
  const platform::Status status = CopyCategoryTable(**from, **to);
  EXPECT_EQ(status.errorNumber(), EIO);
  ASSERT_TRUE((*to)->Close().ok());
  // Two records of 37 bytes went in before the third write failed, so the first 74 bytes are new
  // and everything from record 3 on is old.
  EXPECT_EQ(fs.FileBytes("/veldris.grp"), source.substr(0, 74) + target.substr(74));
}

}  // namespace
}  // namespace tarnwick::listdata
