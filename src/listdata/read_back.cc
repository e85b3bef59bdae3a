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

// Records read in one go where the copies behind are looked for.
constexpr std::size_t kTailPieceRecords = 256;

// The bytes of those of `mine` that `file` does not hold as written, one
// after another. One not where it was written, whose copy lies in step
// behind that place, is there: an earlier read-back appended it again and
// was stopped (a kill, a power cut) before its note was saved without it;
// appended once more, it would be in the file twice.
platform::Result<std::vector<std::uint8_t>> NotInPlace(platform::File& file, std::span<const NotedRecord* const> mine) {
  std::vector<const NotedRecord*> moved;
  std::array<std::uint8_t, ListEntry::kSize> found{};
  for (const NotedRecord* noted : mine) {
    TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(noted->offset, found));
    if (got == found.size() && noted->offset % ListEntry::kSize == 0 && found == noted->bytes) continue;
    moved.push_back(noted);
  }
  std::vector<std::uint8_t> again;
  if (moved.empty()) return again;
  // The records behind the first place left, looked up among those moved.
  std::sort(moved.begin(), moved.end(),
            [](const NotedRecord* a, const NotedRecord* b) { return a->bytes < b->bytes; });
  std::vector<bool> copied(moved.size(), false);
  std::uint64_t from = UINT64_MAX;
  for (const NotedRecord* noted : moved) from = std::min(from, noted->offset / ListEntry::kSize + 1);
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file.Length());
  std::vector<std::uint8_t> piece(kTailPieceRecords * ListEntry::kSize);
  for (std::uint64_t record = from; record < length / ListEntry::kSize;) {
    const std::uint64_t count = std::min<std::uint64_t>(kTailPieceRecords, length / ListEntry::kSize - record);
    const std::span<std::uint8_t> there(piece.data(), static_cast<std::size_t>(count) * ListEntry::kSize);
    TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(record * ListEntry::kSize, there));
    const std::uint64_t read = got / ListEntry::kSize;
    for (std::uint64_t r = 0; r < read; ++r) {
      std::copy_n(there.begin() + static_cast<std::ptrdiff_t>(r * ListEntry::kSize), ListEntry::kSize, found.begin());
      const auto at = std::lower_bound(moved.begin(), moved.end(), found,
                                       [](const NotedRecord* noted, const auto& bytes) { return noted->bytes < bytes; });
      if (at == moved.end() || (*at)->bytes != found) continue;
      if ((record + r) * ListEntry::kSize > (*at)->offset) copied[static_cast<std::size_t>(at - moved.begin())] = true;
    }
    if (read < count) break;  // cut short meanwhile
    record += count;
  }
  // In the order they were written.
  std::vector<std::size_t> left;
  for (std::size_t m = 0; m < moved.size(); ++m) {
    if (!copied[m]) left.push_back(m);
  }
  std::sort(left.begin(), left.end(), [&](std::size_t a, std::size_t b) { return moved[a]->offset < moved[b]->offset; });
  for (const std::size_t m : left) again.insert(again.end(), moved[m]->bytes.begin(), moved[m]->bytes.end());
  return again;
}

}  // namespace

platform::Result<ListMerger::CheckResult> ListMerger::CheckBack(std::span<const NotedRecord> records, bool evenIfHeld) {
  State& index = *state_;
  TW_RETURN_IF_ERROR(MendLastReservation());
  constexpr std::array<ListFile, 2> kFiles{ListFile::kList, ListFile::kQueue};
  // Every file's lease is asked for before anything is written: a file held
  // after the other was written again would leave the packet with records
  // written twice and no note of them (appended once more by the next run).
  struct Leases {
    std::array<platform::File*, 2> held{};
    ~Leases() {
      for (platform::File* file : held) {
        if (file != nullptr) (void)file->ReleaseLease();
      }
    }
  } leases;
  std::array<std::vector<const NotedRecord*>, 2> mine;
  std::array<platform::LeaseAnswer, 2> answers{platform::LeaseAnswer::kUnavailable,
                                               platform::LeaseAnswer::kUnavailable};
  for (std::size_t f = 0; f < kFiles.size(); ++f) {
    mine[f] = NotedIn(records, kFiles[f]);
    if (mine[f].empty()) continue;
    const bool queue = kFiles[f] == ListFile::kQueue;
    if (queue) index.queueAsked = true;
    KeptFile& kept = index.Kept(kFiles[f]);
    TW_RETURN_IF_ERROR(
        LookUnderName(fs_, platform::JoinDosPath(listDir_, queue ? kQueueFileName : kListFileName), kept).status());
    TW_ASSIGN_OR_RETURN(platform::FileIdentity identity, kept.file->Identity());
    for (const NotedRecord* noted : mine[f]) {
      if (noted->identity != identity) return CheckResult{CheckOutcome::kReplaced, 0};
    }
    TW_ASSIGN_OR_RETURN(answers[f], kept.file->TakeLease(platform::LeaseKind::kWrite));
    if (answers[f] == platform::LeaseAnswer::kGranted) leases.held[f] = kept.file.get();
    if (answers[f] == platform::LeaseAnswer::kRefused && !evenIfHeld) return CheckResult{CheckOutcome::kHeld, 0};
  }
  CheckResult result;
  for (std::size_t f = 0; f < kFiles.size(); ++f) {
    if (mine[f].empty()) continue;
    const ListFile which = kFiles[f];
    platform::File& file = *index.Kept(which).file;
    // Under the lease no other program has the file open, so no write of
    // one is still to come: what is read now is what stays.
    TW_ASSIGN_OR_RETURN(std::vector<std::uint8_t> again, NotInPlace(file, mine[f]));
    if (again.empty()) continue;
    // The door's record stands where one of ours was: the index reads the
    // list again from the start of its next look.
    if (which == ListFile::kList) index.valid = false;
    const std::size_t besideBefore = index.beside.size();
    const bool leaseHeld = leases.held[f] != nullptr;
    leases.held[f] = nullptr;  // the append gives it up
    TW_ASSIGN_OR_RETURN(bool written, WriteAgain(which, again, evenIfHeld, leaseHeld));
    if (!written) return CheckResult{CheckOutcome::kHeld, result.appendedAgain};
    result.appendedAgain += again.size() / ListEntry::kSize;
    if (index.beside.size() > besideBefore) result.outcome = CheckOutcome::kBeside;
  }
  return result;
}

platform::Result<bool> ListMerger::WriteAgain(ListFile which, std::span<const std::uint8_t> again, bool evenIfHeld,
                                              bool leaseHeld) {
  State& index = *state_;
  KeptFile& kept = index.Kept(which);
  const bool wasAllowed = index.besideAllowed;
  index.besideAllowed = evenIfHeld;
  AppendedRecords justWritten(ListEntry::kSize);
  platform::Result<std::optional<Placement>> written =
      AppendChunk(which, *kept.file, again, kept.appended, justWritten, leaseHeld);
  index.besideAllowed = wasAllowed;
  TW_RETURN_IF_ERROR(written.status());
  kept.appended.TakeFrom(justWritten);
  kept.Wrote();
  return written->has_value();
}

}  // namespace tarnwick::listdata
