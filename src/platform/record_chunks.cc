/*
 * Reads runs of fixed-length records through one reused buffer, and recycles such buffers within a
 * thread. Next reads at an offset worked out from the records already given, and turns to
 * LookAgain once the counted records are used up or a short read has stopped it. LookAgain either
 * ends the reading or raises the count and sends Next round its loop again. A buffer destroyed or
 * outgrown passes through GiveBack to the thread's spares, which Sized searches before it
 * allocates.
 */
#include "platform/record_chunks.h"

#include <algorithm>
#include <utility>

namespace tarnwick::platform {

namespace {

// The buffers given back, per thread: two, as a run reads two files side by
// side at most (the packet and the list).
struct SpareBuffers {
  std::unique_ptr<std::uint8_t[]> bytes[2];
  std::size_t capacity[2] = {0, 0};
};
thread_local SpareBuffers spare;

}  // namespace

// The source's capacity must drop to 0 along with its memory, or a later Sized on it would hand
// out a span over null.
ChunkBuffer::ChunkBuffer(ChunkBuffer&& other) noexcept
    : bytes_(std::move(other.bytes_)), capacity_(std::exchange(other.capacity_, 0)) {}

ChunkBuffer& ChunkBuffer::operator=(ChunkBuffer&& other) noexcept {
  if (this != &other) {
    GiveBack();
    bytes_ = std::move(other.bytes_);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ChunkBuffer::~ChunkBuffer() { GiveBack(); }

void ChunkBuffer::GiveBack() {
  if (bytes_ == nullptr) return;
  // In place of the smaller spare (or an empty one).
  const std::size_t smaller = spare.capacity[0] <= spare.capacity[1] ? 0 : 1;
  // With spares of 4096 and 1000 bytes, a buffer of 2000 replaces the 1000; one of 500 is freed by
  // the reset below.
  if (capacity_ > spare.capacity[smaller]) {
    spare.bytes[smaller] = std::move(bytes_);
    spare.capacity[smaller] = capacity_;
  }
  bytes_.reset();
  capacity_ = 0;
}

std::span<std::uint8_t> ChunkBuffer::Sized(std::size_t size) {
  if (capacity_ < size) {
    GiveBack();
    // The smaller spare that is large enough.
    std::size_t fits = 2;
    for (std::size_t i = 0; i < 2; ++i) {
      // The smallest fit leaves the larger spare for a larger request: of 8192 and 4096, a request
      // for 3000 takes the 4096.
      if (spare.capacity[i] >= size && (fits == 2 || spare.capacity[i] < spare.capacity[fits])) fits = i;
    }
    if (fits < 2) {
      bytes_ = std::move(spare.bytes[fits]);
      capacity_ = std::exchange(spare.capacity[fits], 0);
    }
    if (capacity_ < size) {
      bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      capacity_ = size;
    }
  }
  return std::span<std::uint8_t>(bytes_.get(), size);
}

RecordChunks::RecordChunks(File& file, const Rules& rules, std::uint64_t offset, std::uint64_t records)
    : file_(&file), rules_(rules), offset_(offset), records_(records) {
  // With 0 records to a chunk, Next would give an empty span, which means the end of the reading.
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
      const std::span<std::uint8_t> chunk = chunk_.Sized(static_cast<std::size_t>(count) * size);
      TW_ASSIGN_OR_RETURN(std::size_t got, file_->ReadAt(offset_ + given_ * size, chunk));
      std::uint64_t whole = count;
      if (rules_.shortRead == ShortRead::kZeroBytes) {
        std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(got), chunk.end(), std::uint8_t{0});
      } else if (got < chunk.size()) {
        // With 10-byte records, 15 bytes got give one whole record; the other 5 bytes are not
        // counted, so a later read starts again at that record.
        whole = got / size;
        stopped_ = true;
      }
      given_ += whole;
      if (whole > 0) return chunk.first(static_cast<std::size_t>(whole) * size);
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
  // The comparison keeps the unsigned subtraction from wrapping when the file ends before offset_.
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
