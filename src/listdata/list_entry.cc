/*
 * Turns a ListEntry into its stored 450 bytes and back, and works on stored records directly where
 * one field is enough. Decode and Encode go through the same offsets, so a field moved or added in
 * one must be moved or added in the other. CopyRecords takes record indexes from 0, turns them
 * into byte offsets, and can pass each chunk through a function such as ClearWordE on its way to
 * the target.
 */
#include "listdata/list_entry.h"

#include <algorithm>
#include <vector>

#include "platform/record_chunks.h"
#include "platform/record_file.h"

namespace tarnwick::listdata {

ListEntry::ListEntry() = default;

ListEntry ListEntry::Decode(std::span<const std::uint8_t, kSize> bytes) {
  ListEntry entry;
  platform::GetText(bytes, kTextAOffset, entry.textA);
  platform::GetText(bytes, kTextBOffset, entry.textB);
  entry.byteC = bytes[kByteCOffset];
  platform::GetText(bytes, kEntryKeyOffset, entry.entryKey);
  platform::GetText(bytes, kTextDOffset, entry.textD);
  entry.wordE = platform::GetLe16(bytes, kWordEOffset);
  entry.wordF = platform::GetLe16(bytes, kWordFOffset);
  for (std::size_t i = 0; i < entry.textG.size(); ++i) {
    platform::GetText(bytes, kTextGOffset + i * kTextGWidth, entry.textG[i]);
  }
  return entry;
}

std::array<std::uint8_t, ListEntry::kSize> ListEntry::Encode() const {
  // The fields fill the record without a gap (35 + 10 + 1 + 60 + 40 + 2 + 2 + 300 = 450), so every
  // byte set to zero here is written again below.
  std::array<std::uint8_t, kSize> bytes{};
  platform::PutText(bytes, kTextAOffset, textA);
  platform::PutText(bytes, kTextBOffset, textB);
  bytes[kByteCOffset] = byteC;
  platform::PutText(bytes, kEntryKeyOffset, entryKey);
  platform::PutText(bytes, kTextDOffset, textD);
  platform::PutLe16(bytes, kWordEOffset, wordE);
  platform::PutLe16(bytes, kWordFOffset, wordF);
  for (std::size_t i = 0; i < textG.size(); ++i) {
    platform::PutText(bytes, kTextGOffset + i * kTextGWidth, textG[i]);
  }
  return bytes;
}

std::string EntryKeyOf(const ListEntry& entry) { return platform::ComparisonKey(entry.entryKey); }

std::string StoredEntryKey(std::span<const std::uint8_t, ListEntry::kSize> record) {
  platform::FixedText<ListEntry::kEntryKeyWidth> key{};
  platform::GetText(record, ListEntry::kEntryKeyOffset, key);
  return platform::ComparisonKey(key);
}

void ClearWordE(std::span<std::uint8_t> records) {
  // Of 1498 bytes, the records at 0, 450 and 900 are cleared; 1350 + 450 exceeds 1498, so the loop
  // ends there.
  for (std::size_t at = 0; at + ListEntry::kSize <= records.size(); at += ListEntry::kSize) {
    records[at + ListEntry::kWordEOffset] = 0;
    records[at + ListEntry::kWordEOffset + 1] = 0;
  }
}

platform::Result<double> EntryCount(platform::File& file) {
  return platform::RecordFile(file, ListEntry::kSize).Count();
}

platform::Status CopyRecords(platform::File& source, std::uint64_t first, std::uint64_t count, platform::File& target,
                             std::uint64_t targetFirst, void (*change)(std::span<std::uint8_t>)) {
  constexpr std::size_t kChunkRecords = 256;
  platform::RecordChunks chunks(source, {ListEntry::kSize, kChunkRecords}, first * ListEntry::kSize, count);
  for (std::uint64_t done = 0;;) {
    TW_ASSIGN_OR_RETURN(std::span<std::uint8_t> bytes, chunks.Next());
    if (bytes.empty()) return platform::Status::Ok();
    if (change != nullptr) change(bytes);
    // A failed write ends the copy with the earlier chunks already in the target.
    TW_RETURN_IF_ERROR(target.WriteAt((targetFirst + done) * ListEntry::kSize, bytes));
    // 300 records go out as 256 at targetFirst, then 44 at targetFirst + 256.
    done += bytes.size() / ListEntry::kSize;
  }
}

void CopyEntryFields(const ListEntry& source, ListEntry& target) {
  target.entryKey = source.entryKey;
  target.textA = source.textA;
  target.textB = source.textB;
  target.byteC = source.byteC;
  target.textD = source.textD;
  target.wordF = source.wordF;
  for (std::size_t i = 0; i < target.textG.size(); ++i) target.textG[i] = source.textG[i];
}

}  // namespace tarnwick::listdata
