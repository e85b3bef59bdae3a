/*
 * Checks how RecordFile maps fixed-length records, counted from 1, onto a byte file held in
 * memory. The tests open a patterned file through the fixture, wrap it in a RecordFile and compare
 * returned values or the file's bytes. A trailing fragment shorter than a record is the recurring
 * case: counts include it as a fraction, reads pad it with zeros and appends overwrite it.
 */
#include "platform/record_file.h"

#include <array>
#include <cerrno>

#include <gtest/gtest.h>

#include "doubles/memory_file_system.h"

namespace tarnwick::platform {
namespace {

constexpr std::size_t kLength = 450;

// A file of `length` bytes, byte i holding (i % 251) + 1, so that no byte of
// the file is zero and every record reads differently.
std::string Pattern(std::size_t length) {
  std::string bytes(length, '\0');
  // 251 does not divide 450, so the records start on different values: record 1 on 1, record 2 on
  // 200 (450 % 251 + 1), record 3 on 148.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 251 + 1);
  return bytes;
}

class RecordFileTest : public ::testing::Test {
 protected:
  // Sets /LIST.DAT anew on every call, so a loop starts each case from fresh content. The caller
  // owns the File and must keep it alive while a RecordFile works on it.
  std::unique_ptr<File> OpenWith(std::size_t length) {
    fs_.AddFile("/LIST.DAT", Pattern(length));
    Result<std::unique_ptr<File>> file = fs_.Open("\\LIST.DAT", Sharing::kDenyNone);
    EXPECT_TRUE(file.ok());
    return std::move(*file);
  }
  MemoryFileSystem fs_;
};

TEST_F(RecordFileTest, CountsKeepTheFraction) {
  struct Case {
    std::size_t length;
    double count;
    std::uint64_t whole;
  };
  const Case cases[] = {{0, 0.0, 0},           {1, 1.0 / 450, 0}, {449, 449.0 / 450, 0},   {450, 1.0, 1},
                        {451, 451.0 / 450, 1}, {900, 2.0, 2},     {1000, 1000.0 / 450, 2}, {1350, 3.0, 3}};
  for (const Case& c : cases) {
    std::unique_ptr<File> file = OpenWith(c.length);
    RecordFile records(*file, kLength);
    EXPECT_DOUBLE_EQ(*records.Count(), c.count) << c.length;
    EXPECT_EQ(*records.WholeCount(), c.whole) << c.length;
  }
}

TEST_F(RecordFileTest, ReadsZeroFillBeyondTheEnd) {
  std::unique_ptr<File> file = OpenWith(1000);
  RecordFile records(*file, kLength);
  std::string all = Pattern(1000);
  std::array<std::uint8_t, kLength> record{};

  ASSERT_TRUE(records.Read(2, record).ok());
  EXPECT_EQ(std::string(record.begin(), record.end()), all.substr(450, 450));

  // Record 3 holds the 100-byte fragment, then zeros.
  record.fill(0xEE);
  ASSERT_TRUE(records.Read(3, record).ok());
  EXPECT_EQ(std::string(record.begin(), record.begin() + 100), all.substr(900, 100));
  EXPECT_EQ(std::string(record.begin() + 100, record.end()), std::string(350, '\0'));

  // The 0xEE filler proves that the zeros come from Read and not from the buffer's earlier
  // content. Record 7 would begin at byte 2700, far behind the end at 1000, yet the read succeeds.
  record.fill(0xEE);
  ASSERT_TRUE(records.Read(7, record).ok());
  EXPECT_EQ(std::string(record.begin(), record.end()), std::string(450, '\0'));
}

TEST_F(RecordFileTest, AppendGoesBehindTheLastWholeRecordOverAFragment) {
  struct Case {
    std::size_t length;
    std::size_t appendedAt;
  };
  // 224 and 225 stand on either side of half a record: a count rounded half up would put the
  // record for 225 at 450 instead of 0. In 1000 bytes the two whole records end at 900, so the
  // 100-byte fragment is replaced.
  const Case cases[] = {{0, 0}, {1, 0}, {224, 0}, {225, 0}, {449, 0}, {450, 450}, {1000, 900}};
  std::array<std::uint8_t, kLength> record;
  record.fill('R');
  for (const Case& c : cases) {
    std::unique_ptr<File> file = OpenWith(c.length);
    RecordFile records(*file, kLength);
    Result<std::uint64_t> offset = records.Append(record);
    ASSERT_TRUE(offset.ok());
    EXPECT_EQ(*offset, c.appendedAt) << c.length;
    std::string expected = Pattern(c.length).substr(0, c.appendedAt) + std::string(450, 'R');
    EXPECT_EQ(fs_.FileBytes("/LIST.DAT"), expected) << c.length;
    // The count is whole again because the new record covers the fragment: 1000 bytes become 1350,
    // and 900 / 450 + 1 is 3.
    EXPECT_EQ(*records.Count(), static_cast<double>(c.appendedAt / 450 + 1)) << c.length;
  }
}

TEST_F(RecordFileTest, SeveralRecordsGoBehindTheLastWholeRecordInOneWrite) {
  struct Case {
    std::size_t length;
    std::size_t records;
    std::size_t appendedAt;
  };
  const Case cases[] = {{0, 2, 0}, {449, 3, 0}, {450, 2, 450}, {1000, 3, 900}};
  for (const Case& c : cases) {
    std::unique_ptr<File> file = OpenWith(c.length);
    RecordFile records(*file, kLength);
    std::string bytes;
    for (std::size_t i = 0; i < c.records; ++i) bytes += std::string(kLength, static_cast<char>('A' + i));
    const auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    int writes = 0;
    fs_.SetLookHook([&](const LookEvent& look) { writes += look.kind == LookKind::kWrote ? 1 : 0; });
    Result<std::uint64_t> offset = records.AppendRecords(span);
    // The hook refers to the local `writes`, so it is removed before that variable goes out of
    // scope.
    fs_.SetLookHook({});
    ASSERT_TRUE(offset.ok()) << c.length;
    EXPECT_EQ(*offset, c.appendedAt) << c.length;
    EXPECT_EQ(fs_.FileBytes("/LIST.DAT"), Pattern(c.length).substr(0, c.appendedAt) + bytes) << c.length;
    EXPECT_EQ(writes, 1) << c.length;
  }
  // Nothing, or a part record, is no records: nothing is written.
  std::unique_ptr<File> file = OpenWith(450);
  RecordFile records(*file, kLength);
  // 451 bytes are one whole record and one byte more: the request is refused as a whole, without
  // writing the first 450.
  std::array<std::uint8_t, kLength + 1> odd{};
  EXPECT_FALSE(records.AppendRecords(odd).ok());
  EXPECT_FALSE(records.AppendRecords({}).ok());
  EXPECT_EQ(*file->Length(), 450u);
}

TEST_F(RecordFileTest, WriteAtAPositionAndRefusedRequests) {
  std::unique_ptr<File> file = OpenWith(900);
  RecordFile records(*file, kLength);
  std::array<std::uint8_t, kLength> record;
  record.fill('W');
  ASSERT_TRUE(records.Write(1, record).ok());
  EXPECT_EQ(fs_.FileBytes("/LIST.DAT"), std::string(450, 'W') + Pattern(900).substr(450));
  // Position 0 and a buffer of the wrong length write nothing.
  EXPECT_FALSE(records.Write(0, record).ok());
  std::array<std::uint8_t, 10> small{};
  EXPECT_FALSE(records.Write(2, small).ok());
  EXPECT_FALSE(records.Read(1, small).ok());
  EXPECT_EQ(*file->Length(), 900u);
}

TEST_F(RecordFileTest, FailedWriteReachesTheCaller) {
  std::unique_ptr<File> file = OpenWith(450);
  RecordFile records(*file, kLength);
  std::array<std::uint8_t, kLength> record{};
  // Armed once the file is set up, so that the failure hits the write made by Append. The message
  // then carries the host path /LIST.DAT, not the DOS path used to open it.
  fs_.FailNext(FileOperation::kWrite, ENOSPC);
  Status status = records.Append(record).status();
  EXPECT_EQ(status.errorNumber(), ENOSPC);
  EXPECT_EQ(status.ToString(), "write /LIST.DAT: No space left on device");
}

}  // namespace
}  // namespace tarnwick::platform
