// The entries of a received packet, read in order a chunk at a time: a
// packet of thousands of entries then costs a handful of reads, not one per
// entry.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "listdata/list_entry.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::exchange {

class EntryReader {
 public:
  // Entries in a chunk: about 512 KiB. The merge reserves the space of a
  // chunk's added entries, and flushes its note of that, once per chunk.
  static constexpr std::uint64_t kChunkEntries = 512 * 1024 / listdata::ListEntry::kSize;

  // Reads entries 1..`entries` of `file`. REQUIRES: `file` outlives this.
  EntryReader(platform::File& file, std::uint64_t entries) : file_(file), entries_(entries) {}

  // Whether an entry is left to read.
  bool More() const { return next_ < entries_; }
  // The next entry, as its record reads: bytes beyond the end of the file
  // (one that shrank since it was counted) read as zero bytes.
  // REQUIRES: More().
  platform::Result<listdata::ListEntry> Next();
  // The entries not handed out yet of the next read of about 64 KiB, as
  // stored (whole 450-byte records, zero bytes beyond the end of a file
  // that shrank). Valid until the next call. REQUIRES: More().
  platform::Result<std::span<const std::uint8_t>> NextChunk();

 private:
  // Reads the next chunk once every entry of the last one was handed out.
  platform::Status Fill();

  platform::File& file_;
  const std::uint64_t entries_;
  std::uint64_t next_ = 0;        // entries handed out
  std::uint64_t chunkFirst_ = 0;  // entry index (from 0) of chunk_[0]
  std::uint64_t chunkEntries_ = 0;
  std::vector<std::uint8_t> chunk_;
};

}  // namespace tarnwick::exchange
