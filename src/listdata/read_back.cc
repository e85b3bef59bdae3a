// The read-back of records written beside a holder (ListMerger::CheckBack).
#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "listdata/merge.h"
#include "listdata/merge_state.h"

namespace tarnwick::listdata {

namespace {

// Which of `records` went to `which`.
std::vector<const NotedRecord*> NotedIn(std::span<const NotedRecord> records, ListFile which) {
  std::vector<const NotedRecord*> mine;
  for (const NotedRecord& noted : records) {
    if (noted.file == which) mine.push_back(&noted);
  }
  return mine;
}

// The bytes of those of `mine` that `file` does not hold as written, one
// after another.
platform::Result<std::vector<std::uint8_t>> NotInPlace(platform::File& file, std::span<const NotedRecord* const> mine) {
  std::vector<std::uint8_t> again;
  std::array<std::uint8_t, ListEntry::kSize> found{};
  for (const NotedRecord* noted : mine) {
    TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(noted->offset, found));
    if (got == found.size() && noted->offset % ListEntry::kSize == 0 && found == noted->bytes) continue;
    again.insert(again.end(), noted->bytes.begin(), noted->bytes.end());
  }
  return again;
}

}  // namespace

platform::Result<ListMerger::CheckResult> ListMerger::CheckBack(std::span<const NotedRecord> records, bool evenIfHeld) {
  State& index = *state_;
  TW_RETURN_IF_ERROR(MendLastReservation());
  CheckResult result;
  for (const ListFile which : {ListFile::kList, ListFile::kQueue}) {
    const std::vector<const NotedRecord*> mine = NotedIn(records, which);
    if (mine.empty()) continue;
    const bool queue = which == ListFile::kQueue;
    if (queue) index.queueAsked = true;
    KeptFile& kept = index.Kept(which);
    TW_RETURN_IF_ERROR(
        LookUnderName(fs_, platform::JoinDosPath(listDir_, queue ? kQueueFileName : kListFileName), kept).status());
    platform::File& file = *kept.file;
    TW_ASSIGN_OR_RETURN(platform::FileIdentity identity, file.Identity());
    for (const NotedRecord* noted : mine) {
      if (noted->identity != identity) return CheckResult{CheckOutcome::kReplaced, result.appendedAgain};
    }
    TW_ASSIGN_OR_RETURN(platform::LeaseAnswer lease, file.TakeLease(platform::LeaseKind::kWrite));
    if (lease == platform::LeaseAnswer::kRefused && !evenIfHeld) {
      return CheckResult{CheckOutcome::kHeld, result.appendedAgain};
    }
    // Under the lease no other program has the file open, so no write of
    // one is still to come: what is read now is what stays.
    platform::Result<std::vector<std::uint8_t>> again = NotInPlace(file, mine);
    platform::Status released = file.ReleaseLease();
    TW_RETURN_IF_ERROR(again.status());
    TW_RETURN_IF_ERROR(released);
    if (again->empty()) continue;
    // The door's record stands where one of ours was: the index reads the
    // list again from the start of its next look.
    if (!queue) index.valid = false;
    const std::size_t besideBefore = index.beside.size();
    TW_ASSIGN_OR_RETURN(bool written, WriteAgain(which, *again, evenIfHeld));
    if (!written) return CheckResult{CheckOutcome::kHeld, result.appendedAgain};
    result.appendedAgain += again->size() / ListEntry::kSize;
    if (index.beside.size() > besideBefore) result.outcome = CheckOutcome::kBeside;
  }
  return result;
}

platform::Result<bool> ListMerger::WriteAgain(ListFile which, std::span<const std::uint8_t> again, bool evenIfHeld) {
  State& index = *state_;
  KeptFile& kept = index.Kept(which);
  const bool wasAllowed = index.besideAllowed;
  index.besideAllowed = evenIfHeld;
  AppendedRecords justWritten(ListEntry::kSize);
  platform::Result<std::optional<Placement>> written =
      AppendChunk(which, *kept.file, again, kept.appended, justWritten);
  index.besideAllowed = wasAllowed;
  TW_RETURN_IF_ERROR(written.status());
  kept.appended.TakeFrom(justWritten);
  kept.Wrote();
  return written->has_value();
}

}  // namespace tarnwick::listdata
