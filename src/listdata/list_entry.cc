#include "listdata/list_entry.h"

#include <algorithm>
#include <vector>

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
  constexpr std::uint64_t kChunkRecords = 256;
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min(kChunkRecords, count)) * ListEntry::kSize);
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t records = std::min(kChunkRecords, count - done);
    std::span<std::uint8_t> bytes(chunk.data(), static_cast<std::size_t>(records) * ListEntry::kSize);
    TW_ASSIGN_OR_RETURN(std::size_t got, source.ReadAt((first + done) * ListEntry::kSize, bytes));
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), std::uint8_t{0});
    if (change != nullptr) change(bytes);
    TW_RETURN_IF_ERROR(target.WriteAt((targetFirst + done) * ListEntry::kSize, bytes));
    done += records;
  }
  return platform::Status::Ok();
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
