/*
 * Converts category records between their 37 stored bytes and a CategoryEntry, and copies the
 * 40-record table from one open file to another. The copy moves raw bytes and does not go through
 * Decode and Encode, so it keeps field contents as they are.
 */
#include "listdata/category_table.h"

#include <algorithm>

#include "platform/record_file.h"

namespace tarnwick::listdata {

namespace {
constexpr std::size_t kCategoryTextOffset = 0;
constexpr std::size_t kCategoryWordOffset = 35;
}  // namespace

CategoryEntry CategoryEntry::Decode(std::span<const std::uint8_t, kSize> bytes) {
  CategoryEntry entry;
  platform::GetText(bytes, kCategoryTextOffset, entry.categoryText);
  entry.categoryWord = platform::GetLe16(bytes, kCategoryWordOffset);
  return entry;
}

std::array<std::uint8_t, CategoryEntry::kSize> CategoryEntry::Encode() const {
  std::array<std::uint8_t, kSize> bytes{};
  platform::PutText(bytes, kCategoryTextOffset, categoryText);
  platform::PutLe16(bytes, kCategoryWordOffset, categoryWord);
  return bytes;
}

platform::Status CopyCategoryTable(platform::File& source, platform::File& target, CategoryCopy how) {
  if (how == CategoryCopy::kInOneWrite) {
    std::array<std::uint8_t, kCategoryTableBytes> bytes{};
    // A failed read returns here, before the target has been touched.
    TW_ASSIGN_OR_RETURN(std::size_t got, source.ReadAt(0, bytes));
    // A source of 1000 bytes leaves bytes 1000 to 1479 zero, so the write covers all 40 records
    // and no old target bytes remain among them.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), std::uint8_t{0});
    return target.WriteAt(0, bytes);
  }
  platform::RecordFile from(source, CategoryEntry::kSize);
  platform::RecordFile to(target, CategoryEntry::kSize);
  std::array<std::uint8_t, CategoryEntry::kSize> record{};
  // Record by record, each written before the next is read: an interrupted
  // copy leaves new records in front and old ones behind, never a mixed one.
  for (int position = 1; position <= kCategoryCount; ++position) {
    // Positions count from 1. The first error ends the copy, and the records already written stay
    // in the target.
    TW_RETURN_IF_ERROR(from.Read(static_cast<std::uint64_t>(position), record));
    TW_RETURN_IF_ERROR(to.Write(static_cast<std::uint64_t>(position), record));
  }
  return platform::Status::Ok();
}

}  // namespace tarnwick::listdata
