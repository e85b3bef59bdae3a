// CategoryEntry and the 40-record category table (VELDRIS.GRP, "VRG" packets).
//
//   offset width field
//   0      35    categoryText
//   35     2     categoryWord (little-endian)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/file_system.h"
#include "platform/record_bytes.h"
#include "platform/status.h"

namespace tarnwick::listdata {

inline constexpr char kCategoryFileName[] = "VELDRIS.GRP";
inline constexpr int kCategoryCount = 40;
inline constexpr std::size_t kCategoryTableBytes = 40 * 37;

struct CategoryEntry {
  static constexpr std::size_t kSize = 37;
  platform::FixedText<35> categoryText{};
  std::uint16_t categoryWord = 0;

  static CategoryEntry Decode(std::span<const std::uint8_t, kSize> bytes);
  std::array<std::uint8_t, kSize> Encode() const;
};

// How the table is written: record by record, each written before the next
// is read (VELDRIS.GRP taken in from a packet: an interrupted copy leaves
// new records in front and old ones behind, never a mixed one), or in one
// read and one write (a packet made from VELDRIS.GRP).
enum class CategoryCopy { kRecordByRecord, kInOneWrite };

// Records 1 to 40 of `target` become records 1 to 40 of `source` as read
// (zero bytes for what the source lacks); records beyond 40 are kept.
platform::Status CopyCategoryTable(platform::File& source, platform::File& target,
                                   CategoryCopy how = CategoryCopy::kRecordByRecord);

}  // namespace tarnwick::listdata
