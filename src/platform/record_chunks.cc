/*
 * Hands out records chunk by chunk from one buffer that each read refills, and can count them anew
 * from the file's length once they are used up. Next reads at given_, which moves on only by whole
 * records and after a successful read, so a retry resumes at the first record not yet given.
 * LookAgain moves the end that Next reads up to.
 */
#include "platform/record_chunks.h"

#include <algorithm>

namespace tarnwick::platform {

RecordChunks::RecordChunks(File& file, const Rules& rules, std::uint64_t offset, std::uint64_t records)
    : file_(&file), rules_(rules), offset_(offset), records_(records) {
  // With 0 records to a read, Next would get nothing and report the end at once.
  rules_.chunkRecords = std::max<std::size_t>(rules_.chunkRecords, 1);
}

Result<RecordChunks> RecordChunks::WholeRecords(File& file, const Rules& rules) {
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file.Length());
  RecordChunks chunks(file, rules, 0, length / rules.recordSize);
  chunks.lengthLooked_ = length;
  return chunks;
}

Result<std::span<std::uint8_t>> RecordChunks::Next() {
  const std::size_t size = rules_.recordSize;
  for (;;) {
    if (!stopped_ && given_ < records_) {
      const std::uint64_t count = std::min<std::uint64_t>(rules_.chunkRecords, records_ - given_);
      chunk_.resize(static_cast<std::size_t>(count) * size);
      TW_ASSIGN_OR_RETURN(std::size_t got, file_->ReadAt(offset_ + given_ * size, chunk_));
      std::uint64_t whole = count;
      if (rules_.shortRead == ShortRead::kZeroBytes) {
        // resize keeps the last chunk's bytes, so those the read did not reach must be cleared.
        std::fill(chunk_.begin() + static_cast<std::ptrdiff_t>(got), chunk_.end(), std::uint8_t{0});
      } else if (got < chunk_.size()) {
        // With 10-byte records, 25 bytes read give 2; the part record is left for a later look.
        whole = got / size;
        stopped_ = true;
      }
      given_ += whole;
      if (whole > 0) return std::span<std::uint8_t>(chunk_.data(), static_cast<std::size_t>(whole) * size);
    }
    TW_ASSIGN_OR_RETURN(bool more, LookAgain());
    if (!more) return std::span<std::uint8_t>();
  }
}

Result<bool> RecordChunks::LookAgain() {
  // Nothing read since the last look: the file is taken as that look found it.
  if (!rules_.lookAgainAtEnd || given_ == givenAtLook_) return false;
  givenAtLook_ = given_;
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file_->Length());
  lengthLooked_ = length;
  // Unsigned: a length below offset_ would wrap to a huge count.
  const std::uint64_t records = length > offset_ ? (length - offset_) / rules_.recordSize : 0;
  if (records <= records_) {
    records_ = std::min(records_, records);
    return false;
  }
  records_ = records;
  stopped_ = false;
  return true;
}

}  // namespace tarnwick::platform
