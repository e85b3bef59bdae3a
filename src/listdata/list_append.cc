#include "listdata/list_append.h"

#include <algorithm>
#include <numeric>

#include "platform/record_chunks.h"
#include "platform/record_file.h"

namespace tarnwick::listdata {

namespace {

// Reads back at most this much at a time.
constexpr std::size_t kReadBackChunk = 64 * 1024;
// Rounds of appending again; a round only follows a door's write over one
// of the records, so a handful are never needed.
constexpr int kMostRounds = 16;

}  // namespace

void AppendedRecords::Add(std::uint64_t offset, std::span<const std::uint8_t> records) {
  const std::size_t whole = records.size() / recordSize_ * recordSize_;
  if (whole == 0) return;
  blocks_.emplace_back(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(whole));
  for (std::size_t at = 0; at < whole; at += recordSize_) {
    kept_.push_back(Kept{offset + at, blocks_.size() - 1, at});
    end_ = std::max(end_, offset + at + recordSize_);
  }
}

std::vector<std::uint64_t> AppendedRecords::OffsetsFrom(std::size_t first) const {
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = first; i < kept_.size(); ++i) offsets.push_back(kept_[i].offset);
  return offsets;
}

void AppendedRecords::ForgetBeyond(std::uint64_t length) {
  // Looked at before every merge: nothing to do unless the file shrank.
  if (length >= end_) return;
  end_ = 0;
  std::erase_if(kept_, [&](const Kept& kept) { return kept.offset + recordSize_ > length; });
  for (const Kept& kept : kept_) end_ = std::max(end_, kept.offset + recordSize_);
}

void AppendedRecords::TakeFrom(AppendedRecords& other) {
  end_ = std::max(end_, other.end_);
  const std::size_t firstBlock = blocks_.size();
  for (std::vector<std::uint8_t>& block : other.blocks_) blocks_.push_back(std::move(block));
  for (Kept kept : other.kept_) {
    kept.block += firstBlock;
    kept_.push_back(kept);
  }
  other.Clear();
}

void AppendedRecords::Clear() {
  end_ = 0;
  kept_.clear();
  blocks_.clear();
}

bool AppendedRecords::OwnsBytes(std::uint64_t from, std::span<const std::uint8_t> bytes) const {
  const std::uint64_t to = from + bytes.size();
  for (std::size_t i = kept_.size(); i-- > 0;) {
    const std::uint64_t start = kept_[i].offset;
    if (start > from || start + recordSize_ < to) continue;
    const std::uint8_t* mine = BytesOf(kept_[i]) + (from - start);
    if (std::equal(bytes.begin(), bytes.end(), mine)) return true;
  }
  return false;
}

platform::Status AppendedRecords::ReadBack(platform::File& file, std::vector<std::size_t>& moved,
                                           Confirmation& confirmation) const {
  // In file order, so that neighbouring records are read in one go.
  std::vector<std::size_t> order(kept_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return kept_[a].offset < kept_[b].offset; });
  for (std::size_t k = 0; k < order.size();) {
    // A run of records that follow one another in the file, read in
    // chunks; what was not read is zero bytes, which no record is here.
    std::size_t end = k + 1;
    while (end < order.size() && kept_[order[end]].offset == kept_[order[end - 1]].offset + recordSize_) ++end;
    platform::RecordChunks run(file, {recordSize_, kReadBackChunk / recordSize_}, kept_[order[k]].offset, end - k);
    for (;;) {
      TW_ASSIGN_OR_RETURN(std::span<const std::uint8_t> chunk, run.Next());
      if (chunk.empty()) break;
      for (std::size_t at = 0; at < chunk.size(); at += recordSize_, ++k) {
        const std::size_t i = order[k];
        // A record written out of step with the records (behind a door's
        // part record) is no record of the list even where its bytes stand.
        const std::uint64_t offset = kept_[i].offset;
        if (offset % recordSize_ != 0 ||
            !std::equal(chunk.begin() + static_cast<std::ptrdiff_t>(at),
                        chunk.begin() + static_cast<std::ptrdiff_t>(at + recordSize_), BytesOf(kept_[i]))) {
          moved.push_back(i);
          confirmation.firstMoved = std::min(confirmation.firstMoved, offset - offset % recordSize_);
        }
      }
    }
  }
  return platform::Status::Ok();
}

platform::Result<AppendedRecords::Confirmation> AppendedRecords::Confirm(platform::FileSystem& fs,
                                                                         platform::File& file) {
  Confirmation confirmation;
  for (int round = 0; round < kMostRounds && !kept_.empty(); ++round) {
    TW_ASSIGN_OR_RETURN(std::uint64_t length, file.Length());
    ForgetBeyond(length);
    std::vector<std::size_t> moved;
    TW_RETURN_IF_ERROR(ReadBack(file, moved, confirmation));
    if (moved.empty()) return confirmation;
    // Appended again, all in one write; the door's records stay.
    std::sort(moved.begin(), moved.end());
    std::vector<std::uint8_t> again;
    for (std::size_t i : moved) {
      const std::uint8_t* bytes = BytesOf(kept_[i]);
      again.insert(again.end(), bytes, bytes + recordSize_);
    }
    TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> written, AppendRecords(fs, file, again, recordSize_, this));
    if (!written) {
      confirmation.allInPlace = false;
      return confirmation;
    }
    confirmation.appendedAgain += moved.size();
    for (std::size_t m = 0; m < moved.size(); ++m) {
      confirmation.moves.emplace_back(kept_[moved[m]].offset, *written + m * recordSize_);
    }
    // From now on only the records written again are in question.
    Clear();
    Add(*written, again);
  }
  confirmation.allInPlace = kept_.empty();
  return confirmation;
}

platform::Result<ListEnd> SettleListEnd(platform::FileSystem& fs, platform::File& file, std::size_t recordSize,
                                        const AppendedRecords* ours, bool wait) {
  const std::int64_t staleNanoseconds = std::chrono::nanoseconds(kStaleFragment).count();
  std::chrono::microseconds waited{0};
  for (;;) {
    TW_ASSIGN_OR_RETURN(platform::FileStamp stamp, file.Stamp());
    const std::uint64_t fragment = stamp.length % recordSize;
    if (fragment == 0) return ListEnd::kWhole;
    if (ours != nullptr && !ours->empty()) {
      std::vector<std::uint8_t> bytes(fragment);
      TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(stamp.length - fragment, bytes));
      if (got == fragment && ours->OwnsBytes(stamp.length - fragment, bytes)) return ListEnd::kOverFragment;
    }
    if (fs.FileTimeNow() - stamp.modifiedNanoseconds >= staleNanoseconds) return ListEnd::kOverFragment;
    if (!wait || waited >= kFragmentWait) return ListEnd::kUnsettled;
    fs.Pause(kFragmentPause);
    waited += kFragmentPause;
  }
}

platform::Result<std::optional<std::uint64_t>> AppendRecords(platform::FileSystem& fs, platform::File& file,
                                                             std::span<const std::uint8_t> records,
                                                             std::size_t recordSize, const AppendedRecords* ours,
                                                             bool wait) {
  const std::int64_t staleNanoseconds = std::chrono::nanoseconds(kStaleFragment).count();
  std::chrono::microseconds waited{0};
  for (;;) {
    TW_ASSIGN_OR_RETURN(platform::FileStamp stamp, file.Stamp());
    const std::uint64_t fragment = stamp.length % recordSize;
    if (fragment == 0) {
      TW_ASSIGN_OR_RETURN(std::uint64_t offset, file.AppendBytes(records));
      return std::optional<std::uint64_t>(offset);
    }
    const bool stale = fs.FileTimeNow() - stamp.modifiedNanoseconds >= staleNanoseconds;
    bool own = false;
    if (ours != nullptr && !ours->empty()) {
      std::vector<std::uint8_t> bytes(fragment);
      TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(stamp.length - fragment, bytes));
      own = got == fragment && ours->OwnsBytes(stamp.length - fragment, bytes);
    }
    if (stale || own) {
      // Our own part record may be where the door is putting its next
      // record this very moment: written over only while nobody else has
      // the file open. A stale one is written over in any case.
      TW_ASSIGN_OR_RETURN(platform::LeaseAnswer lease, file.TakeLease(platform::LeaseKind::kWrite));
      if (stale || lease == platform::LeaseAnswer::kGranted) {
        platform::Result<platform::FileStamp> again = file.Stamp();
        platform::Status written;
        const bool same = again.ok() && again->length == stamp.length;
        if (same) written = file.WriteAt(stamp.length - fragment, records);
        platform::Status released = file.ReleaseLease();
        TW_RETURN_IF_ERROR(again.status());
        TW_RETURN_IF_ERROR(written);
        TW_RETURN_IF_ERROR(released);
        if (same) return std::optional<std::uint64_t>(stamp.length - fragment);
        continue;  // it changed under the last look: look again
      }
      TW_RETURN_IF_ERROR(file.ReleaseLease());
    }
    if (!wait || waited >= kFragmentWait) return std::optional<std::uint64_t>();
    fs.Pause(kFragmentPause);
    waited += kFragmentPause;
  }
}

platform::Result<std::uint64_t> AppendOneRecord(platform::FileSystem& fs, platform::File& file,
                                                std::span<const std::uint8_t> record) {
  for (int look = 0;; ++look) {
    TW_ASSIGN_OR_RETURN(std::uint64_t length, file.Length());
    if (record.empty() || length % record.size() == 0 || look == kFragmentLooks) break;
    fs.Pause(kFragmentLookPause);
  }
  return platform::RecordFile(file, record.size()).Append(record);
}

platform::Result<LeasedAppendResult> AppendUnderLease(platform::FileSystem& fs, platform::File& file,
                                                      std::span<const std::uint8_t> records, std::size_t recordSize,
                                                      const ReservationNote& note, bool wait, bool leaseHeld) {
  const std::int64_t staleNanoseconds = std::chrono::nanoseconds(kStaleFragment).count();
  std::chrono::microseconds waited{0};
  for (;;) {
    if (!leaseHeld) {
      TW_ASSIGN_OR_RETURN(platform::LeaseAnswer lease, file.TakeLease(platform::LeaseKind::kWrite));
      if (lease == platform::LeaseAnswer::kRefused) return LeasedAppendResult{LeasedAppend::kRefused, 0};
      if (lease == platform::LeaseAnswer::kUnavailable) return LeasedAppendResult{LeasedAppend::kUnavailable, 0};
    }
    leaseHeld = false;  // given up below, whatever happens
    // From here until the lease goes, an open of the file by anyone else
    // waits: the length looked at is the length the write finds.
    platform::Result<platform::FileStamp> stamp = file.Stamp();
    if (!stamp.ok()) {
      (void)file.ReleaseLease();
      return stamp.status();
    }
    const std::uint64_t fragment = stamp->length % recordSize;
    const bool young = fragment != 0 && fs.FileTimeNow() - stamp->modifiedNanoseconds < staleNanoseconds;
    if (!young) {
      const std::uint64_t from = stamp->length - fragment;
      platform::Status written = note ? note(from, records) : platform::Status::Ok();
      // One step to the new whole length, then the records into the space.
      if (written.ok()) written = file.Truncate(from + records.size());
      if (written.ok()) {
        written = file.WriteAt(from, records);
        // A full disk: the space is given back while the lease still keeps
        // every other writer out (a stale part record goes with it).
        if (!written.ok()) (void)file.Truncate(from);
      }
      platform::Status released = file.ReleaseLease();
      TW_RETURN_IF_ERROR(written);
      TW_RETURN_IF_ERROR(released);
      return LeasedAppendResult{LeasedAppend::kWritten, from};
    }
    // A young part record with nobody holding the file: a writer between
    // two opens, or one just gone. Looked at again for a while.
    TW_RETURN_IF_ERROR(file.ReleaseLease());
    if (!wait || waited >= kFragmentWait) return LeasedAppendResult{LeasedAppend::kUnsettled, 0};
    fs.Pause(kFragmentPause);
    waited += kFragmentPause;
  }
}

bool IsTornRecord(std::span<const std::uint8_t> found, std::span<const std::uint8_t> ours) {
  if (found.size() != ours.size()) return false;
  const auto [f, o] = std::mismatch(found.begin(), found.end(), ours.begin());
  if (f == found.end()) return false;  // whole
  return std::all_of(f, found.end(), [](std::uint8_t b) { return b == 0; });
}

platform::Result<std::uint64_t> MendReservedRange(platform::File& file, std::uint64_t offset,
                                                  std::span<const std::uint8_t> records, std::size_t recordSize) {
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file.Length());
  if (records.empty() || offset % recordSize != 0 || offset + records.size() > length) return std::uint64_t{0};
  std::vector<std::uint8_t> found(records.size());
  TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(offset, found));
  if (got < found.size()) return std::uint64_t{0};
  std::uint64_t mended = 0;
  for (std::size_t at = 0; at + recordSize <= records.size(); at += recordSize) {
    const auto ours = records.subspan(at, recordSize);
    if (!IsTornRecord(std::span<const std::uint8_t>(found).subspan(at, recordSize), ours)) continue;
    TW_RETURN_IF_ERROR(file.WriteAt(offset + at, ours));
    ++mended;
  }
  return mended;
}

}  // namespace tarnwick::listdata
