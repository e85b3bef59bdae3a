/*
 * Checks EntryReader on a file in memory. The first test walks the chunks and compares them entry
 * by entry with single reads through RecordFile; the second makes one read fail and then asks
 * again.
 */
#include "exchange/entry_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>
#include <string>

#include "doubles/memory_file_system.h"
#include "platform/record_file.h"

namespace tarnwick::exchange {
namespace {

// Each entry of the chunks reads as the record file gives its record, across chunk boundaries and for
// counts that reach past the end of the file (zero bytes there).
TEST(EntryReader, GivesWhatReadEntryGives) {
  std::mt19937 random(3);
  constexpr std::uint64_t kChunk = EntryReader::kChunkEntries;
  // Sizes on both sides of a chunk's end, and one that needs three chunks: a chunk is 524288 / 450
  // = 1165 entries, so the last case stores 2340.
  for (std::uint64_t stored : {std::uint64_t{0}, std::uint64_t{1}, kChunk - 1, kChunk, kChunk + 1, 2 * kChunk + 10}) {
    platform::MemoryFileSystem fs;
    std::string bytes(stored * listdata::ListEntry::kSize + 100, '\0');  // a fragment at the end
    for (char& c : bytes) c = static_cast<char>(random());
    fs.AddFile("/p", bytes);
    auto file = fs.Open("/P", platform::Sharing::kCompatibility, platform::Creation::kMustExist);
    ASSERT_TRUE(file.ok());
    // The larger count reaches past the end: entry stored + 1 has the fragment's 100 bytes and
    // then 350 zeros, entry stored + 2 is all zeros.
    for (std::uint64_t count : {stored, stored + 2}) {
      SCOPED_TRACE(std::to_string(stored) + " stored, " + std::to_string(count) + " read");
      EntryReader reader(**file, count);
      std::uint64_t position = 0;
      while (reader.More()) {
        auto chunk = reader.NextChunk();
        ASSERT_TRUE(chunk.ok());
        ASSERT_EQ(chunk->size() % listdata::ListEntry::kSize, 0u);
        ASSERT_LE(chunk->size(), kChunk * listdata::ListEntry::kSize);
        for (std::size_t at = 0; at < chunk->size(); at += listdata::ListEntry::kSize) {
          // RecordFile numbers records from 1, so the step comes before the read.
          ++position;
          std::array<std::uint8_t, listdata::ListEntry::kSize> expected{};
          ASSERT_TRUE(platform::RecordFile(**file, listdata::ListEntry::kSize).Read(position, expected).ok());
          EXPECT_TRUE(std::equal(expected.begin(), expected.end(), chunk->begin() + static_cast<std::ptrdiff_t>(at)))
              << position;
        }
      }
      // Matching contents alone would not catch a reader that stops early.
      EXPECT_EQ(position, count);
      EXPECT_FALSE(reader.More());
    }
  }
}

TEST(EntryReader, AFailedReadIsPassedUpAndTriedAgain) {
  platform::MemoryFileSystem fs;
  listdata::ListEntry one;
  one.byteC = 7;
  const auto image = one.Encode();
  fs.AddFile("/p", std::string(image.begin(), image.end()));
  auto file = fs.Open("/P", platform::Sharing::kCompatibility, platform::Creation::kMustExist);
  ASSERT_TRUE(file.ok());
  EntryReader reader(**file, 1);
  fs.FailNext(platform::FileOperation::kRead, EIO);
  EXPECT_EQ(reader.NextChunk().status().errorNumber(), EIO);
  // The failed read must not move the position, or the sole entry would be lost.
  ASSERT_TRUE(reader.More());
  auto chunk = reader.NextChunk();
  ASSERT_TRUE(chunk.ok());
  ASSERT_EQ(chunk->size(), listdata::ListEntry::kSize);
  EXPECT_EQ(listdata::ListEntry::Decode(chunk->first<listdata::ListEntry::kSize>()).byteC, 7);
  EXPECT_FALSE(reader.More());
}

}  // namespace
}  // namespace tarnwick::exchange
