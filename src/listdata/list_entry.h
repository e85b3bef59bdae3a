// ListEntry, the 450-byte record of the VELDRIS list, and the files of them:
// VELDRIS.DAT, VELDRIS.IBT, TARNWICK.TMP and the "VRO"/"VRI" packets.
//
//   offset width field
//   0      35    textA
//   35     10    textB
//   45     1     byteC
//   46     60    entryKey   the key of the duplicate test
//   106    40    textD
//   146    2     wordE      not carried by CopyEntryFields
//   148    2     wordF
//   150    300   textG      five texts of 60 bytes
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/file_system.h"
#include "platform/record_bytes.h"
#include "platform/status.h"

namespace tarnwick::listdata {

inline constexpr char kListFileName[] = "VELDRIS.DAT";
inline constexpr char kQueueFileName[] = "VELDRIS.IBT";
inline constexpr char kStagingFileName[] = "TARNWICK.TMP";

struct ListEntry {
  static constexpr std::size_t kSize = 450;
  // Where the fields stand in a stored record.
  static constexpr std::size_t kTextAOffset = 0;
  static constexpr std::size_t kTextBOffset = 35;
  static constexpr std::size_t kByteCOffset = 45;
  static constexpr std::size_t kEntryKeyOffset = 46;
  static constexpr std::size_t kEntryKeyWidth = 60;
  static constexpr std::size_t kTextDOffset = 106;
  static constexpr std::size_t kWordEOffset = 146;
  static constexpr std::size_t kWordFOffset = 148;
  static constexpr std::size_t kTextGOffset = 150;
  static constexpr std::size_t kTextGWidth = 60;

  platform::FixedText<35> textA{};
  platform::FixedText<10> textB{};
  std::uint8_t byteC = 0;
  platform::FixedText<60> entryKey{};
  platform::FixedText<40> textD{};
  std::uint16_t wordE = 0;
  std::uint16_t wordF = 0;
  std::array<platform::FixedText<60>, 5> textG{};

  ListEntry();  // 450 zero bytes
  static ListEntry Decode(std::span<const std::uint8_t, kSize> bytes);
  std::array<std::uint8_t, kSize> Encode() const;
};

// The key as compared: trailing blanks removed, a-z upper-cased.
std::string EntryKeyOf(const ListEntry& entry);
// The same of a stored record, straight from its bytes.
std::string StoredEntryKey(std::span<const std::uint8_t, ListEntry::kSize> record);

// Sets wordE to 0 in every whole record of `records` (stored records one
// after another), as an added entry and a packet's record carry it.
void ClearWordE(std::span<std::uint8_t> records);

// File length / 450, with its fraction.
platform::Result<double> EntryCount(platform::File& file);
// Copies `count` whole records of `source` from record index `first` (from
// 0) to `target` from record index `targetFirst`, 256 records per read and
// write; what the source lacks (it shrank meanwhile) is written as zero
// bytes. `change`, when given, is applied to each chunk before it is
// written (ClearWordE for a packet's records, say).
platform::Status CopyRecords(platform::File& source, std::uint64_t first, std::uint64_t count, platform::File& target,
                             std::uint64_t targetFirst, void (*change)(std::span<std::uint8_t>) = nullptr);

// Every field but wordE, in the order entryKey, textA, textB, byteC, textD,
// wordF, textG 1..5.
void CopyEntryFields(const ListEntry& source, ListEntry& target);

}  // namespace tarnwick::listdata
