#include "platform/record_chunks.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/memory_file_system.h"

namespace tarnwick::platform {
namespace {

constexpr std::size_t kSize = 10;
constexpr char kHostPath[] = "/list.dat";

// `length` bytes, byte i holding (i % 251) + 1: no byte is zero, and every
// record reads differently.
std::string Pattern(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 251 + 1);
  return bytes;
}

struct Reading {
  std::string bytes;               // every record given, one after another
  std::vector<std::size_t> sizes;  // records in each chunk
};

Result<Reading> ReadAll(RecordChunks& chunks) {
  Reading reading;
  for (;;) {
    TW_ASSIGN_OR_RETURN(std::span<const std::uint8_t> chunk, chunks.Next());
    if (chunk.empty()) return reading;
    // Copied at once, since the next call to Next reuses the chunk's memory.
    reading.bytes.append(chunk.begin(), chunk.end());
    reading.sizes.push_back(chunk.size() / kSize);
  }
}

class RecordChunksTest : public ::testing::Test {
 protected:
  // The caller owns the file and must keep it while a RecordChunks points to it.
  std::unique_ptr<File> OpenWith(const std::string& bytes) {
    fs_.AddFile(kHostPath, bytes);
    Result<std::unique_ptr<File>> file = fs_.Open("\\LIST.DAT", Sharing::kDenyNone);
    EXPECT_TRUE(file.ok());
    return std::move(*file);
  }
  MemoryFileSystem fs_;
};

// What each stop rule gives for records counted that the file does not hold
// (as when it was cut short after they were counted).
TEST_F(RecordChunksTest, EachStopRuleGivesItsRecords) {
  using ShortRead = RecordChunks::ShortRead;
  struct Case {
    const char* what;
    std::size_t length;     // of the file
    std::uint64_t offset;   // of the first record
    std::uint64_t records;  // counted
    ShortRead shortRead;
    std::string expected;
    std::vector<std::size_t> sizes;
  };
  // Seven whole records and half of an eighth.
  const std::string file = Pattern(75);
  const std::string zeros(kSize, '\0');
  // Reads are of three records, 30 bytes. With nine counted on 75 bytes the third read gets 15:
  // under kZeroBytes that is one whole record, five bytes padded with zeros and a zero record,
  // sizes 3, 3, 3; under kStop only the whole record, sizes 3, 3, 1. With 60 bytes the third read
  // gets nothing, so no third chunk is given.
  const Case cases[] = {
      {"all held", 75, 0, 7, ShortRead::kZeroBytes, file.substr(0, 70), {3, 3, 1}},
      {"all held, stop rule", 75, 0, 7, ShortRead::kStop, file.substr(0, 70), {3, 3, 1}},
      {"none counted", 75, 0, 0, ShortRead::kZeroBytes, "", {}},
      {"past the end as zero bytes",
       75,
       0,
       9,
       ShortRead::kZeroBytes,
       file.substr(0, 70) + file.substr(70, 5) + std::string(5, '\0') + zeros,
       {3, 3, 3}},
      {"past the end stops at the last whole record", 75, 0, 9, ShortRead::kStop, file.substr(0, 70), {3, 3, 1}},
      {"a short read at a chunk's start", 60, 0, 9, ShortRead::kStop, file.substr(0, 60), {3, 3}},
      {"from an offset out of step", 75, 5, 7, ShortRead::kZeroBytes, file.substr(5, 70), {3, 3, 1}},
      {"from an offset, cut short", 75, 5, 8, ShortRead::kStop, file.substr(5, 70), {3, 3, 1}},
      {"an offset past the end", 75, 80, 2, ShortRead::kZeroBytes, zeros + zeros, {2}},
      {"an offset past the end, stop rule", 75, 80, 2, ShortRead::kStop, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<File> opened = OpenWith(file.substr(0, c.length));
    RecordChunks chunks(*opened, {kSize, 3, c.shortRead, /*lookAgainAtEnd=*/false}, c.offset, c.records);
    Result<Reading> reading = ReadAll(chunks);
    ASSERT_TRUE(reading.ok()) << reading.status().ToString();
    EXPECT_EQ(reading->bytes, c.expected);
    EXPECT_EQ(reading->sizes, c.sizes);
    // Records made up of zeros count as given too.
    EXPECT_EQ(chunks.given(), c.expected.size() / kSize);
    // Neither the constructor nor a reading without lookAgainAtEnd asks for the length.
    EXPECT_FALSE(chunks.lengthLooked());
  }
}

// A buffer given back is the next one's, whatever it held: two alive at
// once never share memory, and a reading past the end after a full one
// gives zero bytes, not what the memory held before.
TEST_F(RecordChunksTest, BuffersGivenBackAreUsedAgainAndNeverShared) {
  // On a thread of its own: the spares are the thread's.
  std::thread([] {
    std::uint8_t* first = nullptr;
    {
      ChunkBuffer a;
      const std::span<std::uint8_t> bytes = a.Sized(4096);
      std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xAA});
      first = bytes.data();
    }
    ChunkBuffer b;
    ChunkBuffer c;
    const std::span<std::uint8_t> again = b.Sized(1000);
    EXPECT_EQ(again.data(), first) << "the buffer given back is used again";
    EXPECT_EQ(again.size(), 1000u);
    EXPECT_NE(c.Sized(1000).data(), again.data());
    ChunkBuffer moved = std::move(b);
    EXPECT_EQ(moved.Sized(2000).data(), first) << "a move keeps the memory";
  }).join();

  std::unique_ptr<File> opened = OpenWith(Pattern(15));
  RecordChunks chunks(*opened, {kSize, 3, RecordChunks::ShortRead::kZeroBytes, false}, 0, 3);
  Result<Reading> reading = ReadAll(chunks);
  ASSERT_TRUE(reading.ok());
  EXPECT_EQ(reading->bytes, Pattern(15) + std::string(15, '\0'));
}

TEST_F(RecordChunksTest, WholeRecordsNeverReadsThePartRecordAtTheEnd) {
  // 35 gives 3 records in one read that ends at byte 30; 60 gives 6, read as 4 and 2; 0 and 9 give
  // none, so no read is made.
  for (std::size_t length : {0, 9, 10, 35, 60}) {
    SCOPED_TRACE(length);
    std::unique_ptr<File> file = OpenWith(Pattern(length));
    Result<RecordChunks> chunks = RecordChunks::WholeRecords(*file, {kSize, 4});
    ASSERT_TRUE(chunks.ok());
    EXPECT_EQ(chunks->lengthLooked(), length);
    EXPECT_EQ(chunks->records(), length / kSize);
    std::vector<std::uint64_t> reads;
    fs_.SetLookHook([&](const LookEvent& event) {
      if (event.kind == LookKind::kRead) reads.push_back(event.offset + event.size);
    });
    Result<Reading> reading = ReadAll(*chunks);
    fs_.SetLookHook(nullptr);
    ASSERT_TRUE(reading.ok());
    EXPECT_EQ(reading->bytes, Pattern(length).substr(0, length / kSize * kSize));
    for (std::uint64_t end : reads) EXPECT_LE(end, length / kSize * kSize);
  }
}

// A writer appends while the file is read: with the length looked at again
// its records are read too, else the reading ends at the records counted.
TEST_F(RecordChunksTest, ALookAgainAtTheEndCatchesUpWithAWriter) {
  struct Case {
    bool lookAgain;
    int appends;  // records the writer appends, one at each of the first reads
    std::size_t expectedRecords;
    std::vector<std::size_t> sizes;
  };
  // Four records are counted in 40 bytes. The second read still takes only one, though the file
  // has grown by then; the look then finds 60 bytes, six records, and the last two come as a chunk
  // of their own. The next look finds nothing new and ends the reading.
  const Case cases[] = {
      {false, 2, 4, {3, 1}},
      {true, 2, 6, {3, 1, 2}},
      {true, 0, 4, {3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lookAgain) + " " + std::to_string(c.appends));
    const std::string grown = Pattern(100);
    std::unique_ptr<File> file = OpenWith(grown.substr(0, 40));
    int appended = 0;
    fs_.SetLookHook([&](const LookEvent& event) {
      if (event.kind != LookKind::kRead || appended == c.appends) return;
      fs_.WriteBytes(kHostPath, grown.substr(40 + kSize * appended, kSize));
      ++appended;
    });
    RecordChunks chunks(*file, {kSize, 3, RecordChunks::ShortRead::kStop, c.lookAgain}, 0, 4);
    Result<Reading> reading = ReadAll(chunks);
    fs_.SetLookHook(nullptr);
    ASSERT_TRUE(reading.ok());
    EXPECT_EQ(reading->bytes, grown.substr(0, c.expectedRecords * kSize));
    EXPECT_EQ(reading->sizes, c.sizes);
    EXPECT_EQ(chunks.records(), c.expectedRecords);
    if (c.lookAgain) {
      EXPECT_EQ(chunks.lengthLooked(), c.expectedRecords * kSize);
    }
  }
}

// The file cut short while it is read: the look at the end finds it shorter
// than the records counted, and the reading ends at what it holds.
TEST_F(RecordChunksTest, ALookAgainAtTheEndFindsAFileCutShort) {
  std::unique_ptr<File> file = OpenWith(Pattern(95));
  // A second handle, so that the file can shrink while the first is being read; both are opened
  // with kDenyNone.
  Result<std::unique_ptr<File>> writer = fs_.Open("\\LIST.DAT", Sharing::kDenyNone);
  ASSERT_TRUE(writer.ok());
  fs_.SetLookHook([&](const LookEvent& event) {
    // The cut comes before the second read takes its bytes: of the 30 it asks for it gets 15, one
    // whole record, and stops. The look then finds 45 bytes, so the count falls from 9 to 4.
    if (event.kind == LookKind::kRead && event.offset == 30) {
      ASSERT_TRUE((*writer)->Truncate(45).ok());
    }
  });
  RecordChunks chunks(*file, {kSize, 3, RecordChunks::ShortRead::kStop, true}, 0, 9);
  Result<Reading> reading = ReadAll(chunks);
  fs_.SetLookHook(nullptr);
  ASSERT_TRUE(reading.ok());
  EXPECT_EQ(reading->bytes, Pattern(40));
  EXPECT_EQ(reading->sizes, (std::vector<std::size_t>{3, 1}));
  EXPECT_EQ(chunks.lengthLooked(), 45u);
  EXPECT_EQ(chunks.records(), 4u);
}

TEST_F(RecordChunksTest, AFailedReadIsPassedUpAndTriedAgain) {
  std::unique_ptr<File> file = OpenWith(Pattern(50));
  RecordChunks chunks(*file, {kSize, 2}, 0, 5);
  ASSERT_TRUE(chunks.Next().ok());
  // Only the next read fails: the count given stays at 2, and ReadAll carries on from byte 20 with
  // no record lost or given twice.
  fs_.FailNext(FileOperation::kRead, EIO);
  EXPECT_EQ(chunks.Next().status().errorNumber(), EIO);
  EXPECT_EQ(chunks.given(), 2u);
  EXPECT_TRUE(chunks.More());
  Result<Reading> rest = ReadAll(chunks);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest->bytes, Pattern(50).substr(20));
  EXPECT_FALSE(chunks.More());
}

}  // namespace
}  // namespace tarnwick::platform
