// The entries of a received packet, read in order a chunk at a time: a
// packet of thousands of entries then costs a handful of reads, not one per
// entry.
#pragma once

#include <cstdint>
#include <span>

#include "listdata/list_entry.h"
#include "platform/file_system.h"
#include "platform/record_chunks.h"
#include "platform/status.h"

namespace tarnwick::exchange {

class EntryReader {
 public:
  // Entries in a chunk: about 512 KiB. The merge reserves the space of a
  // chunk's added entries, and flushes its note of that, once per chunk.
  static constexpr std::uint64_t kChunkEntries = 512 * 1024 / listdata::ListEntry::kSize;

  // Reads entries 1..`entries` of `file`. REQUIRES: `file` outlives this.
  EntryReader(platform::File& file, std::uint64_t entries)
      : chunks_(file, {listdata::ListEntry::kSize, kChunkEntries, platform::RecordChunks::ShortRead::kZeroBytes}, 0,
                entries) {}

  // Whether an entry is left to read.
  bool More() const { return chunks_.More(); }
  // The next chunk's entries, as stored (whole 450-byte records, zero bytes
  // beyond the end of a file that shrank since it was counted). Valid until
  // the next call. A read that fails is tried again by the next call.
  // REQUIRES: More().
  platform::Result<std::span<const std::uint8_t>> NextChunk() {
    TW_ASSIGN_OR_RETURN(std::span<const std::uint8_t> chunk, chunks_.Next());
    return chunk;
  }

 private:
  platform::RecordChunks chunks_;
};

}  // namespace tarnwick::exchange
