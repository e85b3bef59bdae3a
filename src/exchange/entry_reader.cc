/*
 * Hands out a packet's entries in order from one buffered chunk, either the rest of the chunk at
 * once or a single decoded entry. Both ways go through Fill() and advance next_, so they can be
 * mixed without skipping or repeating an entry.
 */
#include "exchange/entry_reader.h"

#include <algorithm>
#include <span>

namespace tarnwick::exchange {
namespace {

constexpr std::size_t kEntrySize = listdata::ListEntry::kSize;

}  // namespace

platform::Status EntryReader::Fill() {
  if (next_ >= chunkFirst_ + chunkEntries_) {
    const std::uint64_t count = std::min(kChunkEntries, entries_ - next_);
    chunk_.resize(static_cast<std::size_t>(count) * kEntrySize);
    // If ReadAt fails, the zero count makes the test above hold again, so the next call reads the
    // same place.
    chunkEntries_ = 0;  // until the read succeeds
    TW_ASSIGN_OR_RETURN(std::size_t got, file_.ReadAt(next_ * kEntrySize, chunk_));
    // After a short read the buffer's tail may still hold the previous chunk's bytes, which would
    // pass for entries.
    std::fill(chunk_.begin() + static_cast<std::ptrdiff_t>(got), chunk_.end(), std::uint8_t{0});
    chunkFirst_ = next_;
    chunkEntries_ = count;
  }
  return platform::Status::Ok();
}

platform::Result<std::span<const std::uint8_t>> EntryReader::NextChunk() {
  TW_RETURN_IF_ERROR(Fill());
  const std::size_t at = static_cast<std::size_t>(next_ - chunkFirst_) * kEntrySize;
  const std::size_t left = static_cast<std::size_t>(chunkFirst_ + chunkEntries_ - next_);
  next_ = chunkFirst_ + chunkEntries_;
  return std::span<const std::uint8_t>(chunk_.data() + at, left * kEntrySize);
}

platform::Result<listdata::ListEntry> EntryReader::Next() {
  TW_RETURN_IF_ERROR(Fill());
  const std::size_t at = static_cast<std::size_t>(next_ - chunkFirst_) * kEntrySize;
  ++next_;
  return listdata::ListEntry::Decode(std::span<const std::uint8_t, kEntrySize>(chunk_.data() + at, kEntrySize));
}

}  // namespace tarnwick::exchange
