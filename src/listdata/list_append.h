// Appends to VELDRIS.DAT and VELDRIS.IBT beside a list door that may write
// at the end at any moment, by any means: an O_APPEND write, a seek to the
// end and a write (a DOS program's PUT at length / 450 + 1), or a record
// written in pieces.
//
// - A part record at the end is taken for a door's write in progress: it is
//   never written over while it may still grow. The end is looked at again
//   for a while; a fragment that stays unchanged (its file not modified) for
//   kStaleFragment was left by a crash and is written over; one that is
//   still young after kFragmentWait leaves the packet for the next run.
// - A door that took the length before an append and writes after it puts
//   its record where the append went: every range appended is read back
//   before the packet goes, and a record found not as written is appended
//   again where the file then ends. The door's record stays where it is.
//
// These work on "the range just appended", one record or a chunk of many.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::listdata {

inline constexpr std::chrono::milliseconds kFragmentWait{2000};
inline constexpr std::chrono::milliseconds kFragmentPause{2};
inline constexpr std::chrono::seconds kStaleFragment{5};

// The records appended to one file and not yet confirmed, with their bytes.
class AppendedRecords {
 public:
  explicit AppendedRecords(std::size_t recordSize) : recordSize_(recordSize) {}

  // `records` (whole records) were written at `offset`.
  void Add(std::uint64_t offset, std::span<const std::uint8_t> records);
  bool empty() const { return kept_.empty(); }
  std::size_t size() const { return kept_.size(); }
  // The offsets of the records added from the `first`th (from 0) on, in
  // the order of adding.
  std::vector<std::uint64_t> OffsetsFrom(std::size_t first) const;
  // Forgets the records that reach beyond `length`: a file found shorter was
  // cut by its owner (a list packed by the door), and what lay beyond its
  // end was taken away on purpose, not written over.
  void ForgetBeyond(std::uint64_t length);
  void Clear();
  // Moves the records of `other` (appended to the same file) into this one.
  void TakeFrom(AppendedRecords& other);

  // Whether the bytes [from, to) of the file, as given, are all bytes this
  // run appended there.
  bool OwnsBytes(std::uint64_t from, std::span<const std::uint8_t> bytes) const;

  struct Confirmation {
    bool allInPlace = true;                 // false: left for later (the end did not settle)
    std::uint64_t appendedAgain = 0;        // records written again
    std::uint64_t firstMoved = UINT64_MAX;  // smallest offset found not as written
    // Each record written again: from where to where, in the order done.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> moves;
  };
  // Reads every record back; those not as written are appended again (and
  // then read back again), until all are in place or the end of the file does
  // not settle. The records stay kept (those written again in place of the
  // ones moved) for another look; Clear ends that.
  platform::Result<Confirmation> Confirm(platform::FileSystem& fs, platform::File& file);

 private:
  // A record kept: where it was written, and where its bytes are kept.
  struct Kept {
    std::uint64_t offset = 0;
    std::size_t block = 0;  // in blocks_
    std::size_t at = 0;     // its first byte in that block
  };
  const std::uint8_t* BytesOf(const Kept& kept) const { return blocks_[kept.block].data() + kept.at; }
  // Reads every record kept back, in file order; those not as written go
  // into `moved` (indices into kept_).
  platform::Status ReadBack(platform::File& file, std::vector<std::size_t>& moved, Confirmation& confirmation) const;

  std::size_t recordSize_;
  std::vector<Kept> kept_;  // in order of writing
  // The bytes, a block for each Add: a run's appended records are kept
  // without ever being copied again (one growing buffer would be copied
  // at every doubling, into pages that are new each time).
  std::vector<std::vector<std::uint8_t>> blocks_;
  std::uint64_t end_ = 0;  // the largest offset + recordSize_ of them
};

enum class ListEnd {
  kWhole,         // the file ends on a record boundary
  kOverFragment,  // a part record that may be written over: stale, or this run's own
  kUnsettled,     // a part record that is still young: leave the packet
};

// Looks at the end of `file` before an append, waiting up to kFragmentWait
// for a part record at the end to become whole. `ours` (may be nullptr)
// tells a part record that is the rest of this run's own append.
// With `wait` false the end is looked at once (a fragment already found
// unsettled in this run is not waited for again).
platform::Result<ListEnd> SettleListEnd(platform::FileSystem& fs, platform::File& file, std::size_t recordSize,
                                        const AppendedRecords* ours, bool wait = true);

// Writes `records` (whole records, in one write) at the end of `file`:
// where the file ends at the moment of the write (O_APPEND, never over
// anything) when it ends on a record boundary; from the last record boundary
// on, over a part record at the end, only when that part record has stood
// unchanged for kStaleFragment, or is the rest of this run's own append
// (`ours`) and nobody else has the file open (a write lease, held from the
// last look to the write, so that a door's open waits those microseconds).
// Otherwise it waits as SettleListEnd does (with `wait`) and returns nothing
// when the end did not settle; nothing is written then.
platform::Result<std::optional<std::uint64_t>> AppendRecords(platform::FileSystem& fs, platform::File& file,
                                                             std::span<const std::uint8_t> records,
                                                             std::size_t recordSize, const AppendedRecords* ours,
                                                             bool wait = true);

// Writes one record behind the last whole record of `file` and gives the
// offset it went to, for a single entry written beside the list door (no
// packet to leave for later): a part record at the end is looked at again
// for a moment (kFragmentLooks, kFragmentLookPause apart; the kernel grows
// a file page by page, and a door's record may straddle two pages) before
// it is written over; a file that ends on a record boundary gets the
// record where it ends at the moment of the write.
inline constexpr int kFragmentLooks = 10;
inline constexpr std::chrono::microseconds kFragmentLookPause{200};
platform::Result<std::uint64_t> AppendOneRecord(platform::FileSystem& fs, platform::File& file,
                                                std::span<const std::uint8_t> record);

// How an append under a write lease went.
enum class LeasedAppend {
  kWritten,      // the records are in the file, from `offset` on
  kRefused,      // another process has the file open: nothing written
  kUnavailable,  // no lease can be had here: nothing written
  kUnsettled,    // a young part record at the end did not become whole: nothing written
};
struct LeasedAppendResult {
  LeasedAppend how = LeasedAppend::kRefused;
  std::uint64_t offset = 0;
};

// Called under the lease before the file is extended, with where the
// records are about to go: the caller notes the range, so that a run killed
// inside the write is put right by the next one (TornRecords).
using ReservationNote = std::function<platform::Status(std::uint64_t offset, std::span<const std::uint8_t> records)>;

// Writes `records` (whole records) at the end of `file` while nobody else
// has the file open: under a write lease, which another program's open
// waits for until the write is done, so that no door can take the length
// before the write and put its record inside it. The file is first made its
// new whole-record length in one step (one truncate), then the records are
// written into that space: a run killed at any moment leaves whole records
// behind (some of them still zero bytes, or our bytes then zero bytes), never
// a part record a door could append behind. A part record at the end is
// written over when it has stood unchanged for kStaleFragment (nobody holds
// the file, so it is a dead writer's); a young one is waited for as
// SettleListEnd does (with `wait`). A write that fails takes the extension
// back.
// With `leaseHeld` the caller took the write lease already (and still holds
// it, whether or not another open now waits for it): it is not asked for
// again, which the kernel refuses while an open waits.
platform::Result<LeasedAppendResult> AppendUnderLease(platform::FileSystem& fs, platform::File& file,
                                                      std::span<const std::uint8_t> records, std::size_t recordSize,
                                                      const ReservationNote& note, bool wait = true,
                                                      bool leaseHeld = false);

// Whether a record found in the file is `ours` cut short: our bytes up to
// some point (none at all included), zero bytes from there on, and not the
// whole of ours. What a kill inside a write into reserved space leaves.
bool IsTornRecord(std::span<const std::uint8_t> found, std::span<const std::uint8_t> ours);

// Puts right the records of a reserved range (`offset`, `records` as noted)
// that a killed run left cut short, writing ours in their place: the range
// was the run's alone from the moment the file was extended under the lease
// (a door appends behind it), so this needs no lease. A record that is
// neither ours nor ours cut short (the door edited it since) is left as it
// is; a file now shorter than the range is left alone. Gives how many
// records were put right.
platform::Result<std::uint64_t> MendReservedRange(platform::File& file, std::uint64_t offset,
                                                  std::span<const std::uint8_t> records, std::size_t recordSize);

}  // namespace tarnwick::listdata
