// Fixed-length records of a file read in order, many records to a read: a
// file of thousands of records then costs a handful of reads, not one each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::platform {

// Memory to read a file into a piece at a time: not cleared when made, and
// given back when done with to be used again by the next buffer the thread
// makes, so that a run reading one file after another neither clears nor
// maps fresh pages for each (a 512 KiB buffer made anew costs 128 page
// faults and a pass of zeroes before the read writes it over).
class ChunkBuffer {
 public:
  ChunkBuffer() = default;
  ChunkBuffer(ChunkBuffer&& other) noexcept;
  ChunkBuffer& operator=(ChunkBuffer&& other) noexcept;
  ~ChunkBuffer();

  // `size` bytes, their contents unknown; those of a smaller size asked
  // before are kept.
  std::span<std::uint8_t> Sized(std::size_t size);

 private:
  void GiveBack();

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
};

class RecordChunks {
 public:
  // What a read gives that finds the file shorter than when its records
  // were counted (a file cut short meanwhile).
  enum class ShortRead {
    kZeroBytes,  // the records it did not reach read as zero bytes, as a
                 // record file's read gives them: every record counted is given
    kStop,       // the whole records it read are given and the reading ends
                 // there (until the length is looked at again)
  };
  struct Rules {
    std::size_t recordSize = 0;
    std::size_t chunkRecords = 1;  // records in one read
    ShortRead shortRead = ShortRead::kZeroBytes;
    // At the end the file's length is looked at again, and the records it
    // grew by are read too, until a look finds nothing new: a writer that
    // appends while a long file is read is caught up with. A look that finds
    // the file shorter than the records counted ends the reading there.
    bool lookAgainAtEnd = false;
  };

  // Reads `records` records, the first at byte `offset`. REQUIRES: `file`
  // outlives this; rules.recordSize > 0.
  RecordChunks(File& file, const Rules& rules, std::uint64_t offset, std::uint64_t records);
  // The whole records of `file` as long as it is now: the length is looked
  // at once, and a part record at the end is never read.
  static Result<RecordChunks> WholeRecords(File& file, const Rules& rules);

  // The next records, whole ones (rules.recordSize bytes each), at most
  // rules.chunkRecords of them; none when the reading is done. Valid, and
  // the caller's to change, until the next call. A read that fails gives
  // its error and is tried again by the next call.
  Result<std::span<std::uint8_t>> Next();

  // Whether records counted are still to be read (the length not looked at
  // again for it).
  bool More() const { return given_ < records_; }
  // The records given so far.
  std::uint64_t given() const { return given_; }
  // The records counted: those given at the end, unless a short read stopped it.
  std::uint64_t records() const { return records_; }
  // The length as last looked at (WholeRecords, rules.lookAgainAtEnd), if
  // it was looked at.
  std::optional<std::uint64_t> lengthLooked() const { return lengthLooked_; }

 private:
  // Looks at the length again at the end; false when the reading is done.
  Result<bool> LookAgain();

  File* file_;
  Rules rules_;
  std::uint64_t offset_;
  std::uint64_t records_;
  std::uint64_t given_ = 0;
  std::uint64_t givenAtLook_ = 0;  // given_ when the length was last looked at
  bool stopped_ = false;           // a short read ended the records counted
  std::optional<std::uint64_t> lengthLooked_;
  ChunkBuffer chunk_;
};

}  // namespace tarnwick::platform
