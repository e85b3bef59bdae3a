#include "listdata/merge.h"

#include "platform/record_bytes.h"
#include "platform/record_chunks.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "listdata/key_set.h"
#include "listdata/list_append.h"
#include "listdata/merge_state.h"
#include "listdata/reservation_note.h"

namespace tarnwick::listdata {

namespace {

// Records read in one go while the tail of the list is indexed.
constexpr std::size_t kIndexChunkRecords = 256;
// Bytes appended to the list between two starts of its writeback: the flush
// before the packet goes then waits only for the last of them.
constexpr std::uint64_t kStartFlushAfter = 1 << 20;

}  // namespace

ListMerger::ListMerger(platform::FileSystem& fs, std::string listDir, std::string workDir)
    : fs_(fs),
      listDir_(std::move(listDir)),
      workDir_(workDir.empty() ? listDir_ : std::move(workDir)),
      state_(std::make_unique<State>()) {}

ListMerger::~ListMerger() = default;

platform::Result<NameLook> LookUnderName(platform::FileSystem& fs, const std::string& dosPath, KeptFile& kept) {
  if (kept.file != nullptr) {
    TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> length, kept.file->LengthWhileNamed());
    if (length) return NameLook{*length, false};
    if (kept.written) TW_RETURN_IF_ERROR(kept.file->Sync());
    kept.written = false;
    TW_RETURN_IF_ERROR(kept.file->Close());
    kept.file.reset();
  }
  TW_ASSIGN_OR_RETURN(bool present, fs.Exists(dosPath));
  // Shared: the list door may have the file open and append to it meanwhile.
  TW_ASSIGN_OR_RETURN(kept.file, fs.Open(dosPath, platform::Sharing::kDenyNone, platform::Creation::kIfMissing));
  kept.created = kept.created || !present;
  kept.appended.Clear();
  TW_ASSIGN_OR_RETURN(std::uint64_t length, kept.file->Length());
  return NameLook{length, true};
}

platform::Status ListMerger::MergeChunk(std::span<const std::uint8_t> records, bool alsoQueue,
                                        std::vector<MergeOutcome>& outcomes,
                                        const std::function<void(double)>& onCount) {
  State& index = *state_;
  outcomes.clear();
  const std::size_t count = records.size() / ListEntry::kSize;
  if (count == 0) return platform::Status::Ok();
  index.queueAsked = index.queueAsked || alsoQueue;
  TW_RETURN_IF_ERROR(MendLastReservation());

  // The keys first, their slots asked for a few entries ahead of the
  // decisions, which go in order.
  RecordKeys(records, index.chunkKeys, index.chunkHashes);
  // One look at the list for the whole chunk.
  TW_ASSIGN_OR_RETURN(const ListLook look, TakeInTheList(count));
  const double countShown = DecideChunk(records, look, outcomes);
  if (onCount) onCount(countShown);
  if (index.added.empty()) {
    ChunkOfQueuedAlreadyDone(count);
    return platform::Status::Ok();
  }

  const std::span<const std::uint8_t> toQueue = alsoQueue ? ToQueue(outcomes) : std::span<const std::uint8_t>();
  TW_ASSIGN_OR_RETURN(std::optional<Placement> appended, AppendAdded(index.added, toQueue, alsoQueue));
  if (!appended) {
    // A part record at the end did not settle: the chunk's added entries
    // wait for the next run with their packet. Their keys are in the set but
    // not in the list, so the set is built afresh for whatever comes next.
    for (MergeOutcome& outcome : outcomes) {
      if (outcome == MergeOutcome::kAdded) outcome = MergeOutcome::kListBusy;
    }
    index.valid = false;
    return platform::Status::Ok();
  }
  // The keys are in the list now, or will be once the flush has read the
  // records back and appended them again (records that landed out of step
  // behind a door's part record).
  if (appended->inStep && appended->first == index.indexedRecords * ListEntry::kSize) {
    index.indexedRecords += index.added.size() / ListEntry::kSize;
  }  // else the door appended between the look and the write, or the tail
     // was cut short: the next chunk reads the records from indexedRecords on
     // (the added keys are in the set already and simply meet themselves)
  ChunkOfQueuedAlreadyDone(count);
  return platform::Status::Ok();
}

// The chunk's added records that go to the queue: all of them, but in the
// chunk merge of a packet a killed run queued without listing, those it
// queued (listed only).
std::span<const std::uint8_t> ListMerger::ToQueue(const std::vector<MergeOutcome>& outcomes) {
  State& index = *state_;
  if (!index.chunkOfQueuedAlready) return index.added;
  index.addedToQueue.clear();
  std::size_t a = 0;  // in added
  for (std::size_t r = 0; r < outcomes.size(); ++r) {
    if (outcomes[r] != MergeOutcome::kAdded) continue;
    const std::uint64_t number = *index.chunkOfQueuedAlready + r;
    const auto record = std::span<const std::uint8_t>(index.added).subspan(a++ * ListEntry::kSize, ListEntry::kSize);
    if (number <= UINT32_MAX && std::binary_search(index.queuedAlready.begin(), index.queuedAlready.end(),
                                                   static_cast<std::uint32_t>(number))) {
      continue;
    }
    index.addedToQueue.insert(index.addedToQueue.end(), record.begin(), record.end());
  }
  return index.addedToQueue;
}

// The chunk's `count` records decided and written: past the last record
// queued already, the note of those is done with (listed now; Flush
// empties the note once the list is on the disk).
void ListMerger::ChunkOfQueuedAlreadyDone(std::size_t count) {
  State& index = *state_;
  if (!index.chunkOfQueuedAlready) return;
  *index.chunkOfQueuedAlready += count;
  if (index.queuedAlready.empty() || *index.chunkOfQueuedAlready > index.queuedAlready.back()) {
    index.queuedAlready.clear();
    index.chunkOfQueuedAlready.reset();
  }
}

double ListMerger::DecideChunk(std::span<const std::uint8_t> records, const ListLook& look,
                               std::vector<MergeOutcome>& outcomes) {
  State& index = *state_;
  const std::size_t count = records.size() / ListEntry::kSize;
  index.added.clear();
  outcomes.reserve(count);
  constexpr std::size_t kAhead = 8;
  for (std::size_t r = 0; r < std::min(count, kAhead); ++r) index.keys.Prefetch(index.chunkHashes[r]);
  double countShown = 0;
  for (std::size_t r = 0; r < count; ++r) {
    const std::uint8_t* record = records.data() + r * ListEntry::kSize;
    if (r + kAhead < count) index.keys.Prefetch(index.chunkHashes[r + kAhead]);
    // What the literal merge of this entry shows: the list as it stood, or,
    // once this chunk added, its whole records and the added ones.
    const std::size_t addedSoFar = index.added.size() / ListEntry::kSize;
    countShown = addedSoFar == 0 ? static_cast<double>(look.length) / static_cast<double>(ListEntry::kSize)
                                 : static_cast<double>(look.wholeRecords + addedSoFar);
    if (!index.keys.Insert(index.chunkKeys[r].view(), index.chunkHashes[r])) {
      outcomes.push_back(MergeOutcome::kDuplicate);
      continue;
    }
    // The added record starts from zero bytes, so its wordE is 0 as in an
    // outbound packet, whatever record was looked at last; every other
    // field is the received one's.
    index.added.insert(index.added.end(), record, record + ListEntry::kSize);
    ClearWordE(std::span<std::uint8_t>(index.added).last(ListEntry::kSize));
    outcomes.push_back(MergeOutcome::kAdded);
  }
  return countShown;
}

// Looks at the list once and takes into the key set the records appended
// since the last look (all of them when the list is new to the merger,
// shrank, or is another file under the name now). `room`: keys about to be
// added.
platform::Result<ListMerger::ListLook> ListMerger::TakeInTheList(std::size_t room) {
  State& index = *state_;
  TW_ASSIGN_OR_RETURN(const NameLook named,
                      LookUnderName(fs_, platform::JoinDosPath(listDir_, kListFileName), index.list));
  index.list.appended.ForgetBeyond(named.length);
  platform::File& list = *index.list.file;
  std::uint64_t length = named.length;
  std::uint64_t wholeRecords = length / ListEntry::kSize;
  bool fresh = !index.valid || wholeRecords < index.indexedRecords;
  if (named.reopened) {
    TW_ASSIGN_OR_RETURN(platform::FileIdentity identity, list.Identity());
    fresh = fresh || identity != index.identity;
    index.identity = identity;
  }
  // Records are only ever appended; a file that is shorter than what was
  // indexed, or another file under the name, is taken in from record 1.
  if (fresh) {
    index.keys.Clear();
    index.keys.Reserve(wholeRecords + room);
    index.indexedRecords = 0;
    index.valid = true;
  }
  // The list door may append while a long tail is read: the length is looked
  // at again until a look finds nothing new, so that the chunk is decided
  // against the list as it then stands. Without a tail read the first look
  // is a moment old, and the append below never writes over a record anyway.
  // A file found shorter meanwhile: what was not read is left for the next
  // chunk, which then sees the shorter file; the append goes to its end.
  const std::uint64_t first = index.indexedRecords;
  platform::RecordChunks tail(list,
                              {ListEntry::kSize, kIndexChunkRecords, platform::RecordChunks::ShortRead::kStop, true},
                              first * ListEntry::kSize, wholeRecords - first);
  std::vector<ComparedKey> keys;
  std::vector<std::uint64_t> hashes;
  for (;;) {
    TW_ASSIGN_OR_RETURN(std::span<const std::uint8_t> chunk, tail.Next());
    if (chunk.empty()) break;
    RecordKeys(chunk, keys, hashes);
    index.keys.InsertAll(keys, hashes);
    index.indexedRecords += keys.size();
  }
  wholeRecords = first + tail.records();
  if (tail.lengthLooked()) {
    length = *tail.lengthLooked();
    wholeRecords = std::min(wholeRecords, length / ListEntry::kSize);
  }
  return ListLook{length, wholeRecords};
}

platform::Result<std::optional<ListMerger::Placement>> ListMerger::AppendAdded(std::span<const std::uint8_t> added,
                                                                               std::span<const std::uint8_t> toQueue,
                                                                               bool alsoQueue) {
  State& index = *state_;
  // The queue is written, and flushed, before the list: a run stopped or a
  // power cut between the two then finds the entries new again and queues
  // them twice (the nodes count the second copy as a duplicate), where the
  // other order would leave them in the list and never pass them on.
  // A part record at the end of either file may be the door's write in
  // progress: AppendRecords waits for it (list_append.h), and nothing is
  // written when it does not settle.
  ListLease lease;
  std::optional<std::uint64_t> queuedAt;  // where the chunk went in the queue, in one piece
  if (alsoQueue && !toQueue.empty()) {
    TW_ASSIGN_OR_RETURN(const Queued queued, QueueAdded(toQueue, lease));
    if (!queued.listNext) return std::optional<Placement>();
    queuedAt = queued.at;
  }
  // Appended where the list ends at the moment of the write, so that a
  // record the door appends meanwhile is never written over.
  AppendedRecords justListed(ListEntry::kSize);
  TW_ASSIGN_OR_RETURN(
      std::optional<Placement> listed,
      AppendChunk(ListFile::kList, *index.list.file, added, index.list.appended, justListed, lease.list != nullptr));
  index.list.appended.TakeFrom(justListed);
  index.list.written = true;
  index.unstartedBytes += added.size();
  if (index.unstartedBytes >= kStartFlushAfter) {
    TW_RETURN_IF_ERROR(index.list.file->StartFlush());
    index.unstartedBytes = 0;
  }
  if (!listed) {
    // Queued already. Where the queue still ends with them and nobody holds
    // it, they are taken back, so that the packet's next merge queues them
    // once; else a later run queues them again (duplicates for the nodes).
    if (alsoQueue && queuedAt) TW_RETURN_IF_ERROR(TakeBackQueued(*queuedAt, toQueue.size()));
    return std::optional<Placement>();
  }
  return listed;
}

platform::Result<ListMerger::Queued> ListMerger::QueueAdded(std::span<const std::uint8_t> added, ListLease& lease) {
  State& index = *state_;
  TW_ASSIGN_OR_RETURN(const NameLook named,
                      LookUnderName(fs_, platform::JoinDosPath(listDir_, kQueueFileName), index.queue));
  index.queue.appended.ForgetBeyond(named.length);
  // The list is looked at before the queue is written, so that an entry is
  // seldom queued and then not listed.
  TW_ASSIGN_OR_RETURN(ListEnd listEnd, SettleListEnd(fs_, *index.list.file, ListEntry::kSize, &index.list.appended,
                                                     !index.endUnsettled));
  if (listEnd == ListEnd::kUnsettled) {
    index.endUnsettled = true;
    return Queued{};
  }
  // A list held by the door takes nothing now: nothing is queued either.
  // Otherwise the list's lease is held from here to the list's write, so
  // that no door opens the list between the queue's write and the list's
  // and leaves the entries queued but not listed (queued again by the
  // packet's next merge). The door's open waits that long: a write and a
  // flush of the queue.
  if (!index.besideAllowed) {
    TW_ASSIGN_OR_RETURN(platform::LeaseAnswer held, index.list.file->TakeLease(platform::LeaseKind::kWrite));
    if (held == platform::LeaseAnswer::kRefused) return Queued{};
    if (held == platform::LeaseAnswer::kGranted) lease.list = index.list.file.get();
  }
  AppendedRecords justQueued(ListEntry::kSize);
  TW_ASSIGN_OR_RETURN(std::optional<Placement> queued,
                      AppendChunk(ListFile::kQueue, *index.queue.file, added, index.queue.appended, justQueued));
  index.queue.Wrote();
  if (!queued) {
    index.queue.appended.TakeFrom(justQueued);
    return Queued{};
  }
  // Read back at once, before the list gets the entries: a run stopped
  // later finds them in the list and would not queue them again.
  TW_ASSIGN_OR_RETURN(AppendedRecords::Confirmation confirmation, justQueued.Confirm(fs_, *index.queue.file));
  FollowMoves(ListFile::kQueue, confirmation);
  index.queue.appended.TakeFrom(justQueued);
  if (!confirmation.allInPlace) {
    index.endUnsettled = true;
    return Queued{};
  }
  TW_RETURN_IF_ERROR(index.queue.file->Sync());
  if (index.queue.created) {
    TW_RETURN_IF_ERROR(fs_.SyncDirectory(platform::DirectoryText(listDir_)));
    index.queue.created = false;
    index.list.created = false;  // the same directory: its name is on the disk too
  }
  index.queue.written = false;
  index.queue.flushed = true;
  return Queued{true, queued->inStep ? std::optional<std::uint64_t>(queued->first) : std::nullopt};
}

// One write for the whole chunk while nobody else has the file open (a
// door's open waits for the write lease, so no door can take the length
// before the write and put its record inside the chunk), into space
// reserved first. Where a door holds the file the packet waits, unless it
// has waited long enough; then, and where no lease can be had at all, one
// record at a time by the lock-free rules, each record noted as written
// beside a holder.
platform::Result<std::optional<ListMerger::Placement>> ListMerger::AppendChunk(ListFile which, platform::File& file,
                                                                               std::span<const std::uint8_t> added,
                                                                               const AppendedRecords& earlier,
                                                                               AppendedRecords& appended,
                                                                               bool leaseHeld) {
  State& index = *state_;
  const ReservationNote note = [&](std::uint64_t offset, std::span<const std::uint8_t> records) {
    return NoteReservation(which, file, offset, records);
  };
  TW_ASSIGN_OR_RETURN(LeasedAppendResult leased,
                      AppendUnderLease(fs_, file, added, ListEntry::kSize, note, !index.endUnsettled, leaseHeld));
  switch (leased.how) {
    case LeasedAppend::kWritten:
      appended.Add(leased.offset, added);
      return std::optional<Placement>(Placement{leased.offset, true});
    case LeasedAppend::kUnsettled:
      index.endUnsettled = true;
      return std::optional<Placement>();
    case LeasedAppend::kRefused:
      if (!index.besideAllowed) return std::optional<Placement>();
      break;
    case LeasedAppend::kUnavailable:
      break;
  }
  TW_ASSIGN_OR_RETURN(platform::FileIdentity identity, file.Identity());
  const std::size_t before = appended.size();
  TW_ASSIGN_OR_RETURN(std::optional<Placement> placement, AppendEach(file, added, earlier, appended));
  if (!placement) index.endUnsettled = true;
  // Every record AppendEach wrote, in order, is the next of `added`.
  const std::vector<std::uint64_t> offsets = appended.OffsetsFrom(before);
  for (std::size_t r = 0; r < offsets.size(); ++r) {
    NotedRecord noted;
    noted.file = which;
    noted.identity = identity;
    noted.offset = offsets[r];
    std::copy_n(added.begin() + static_cast<std::ptrdiff_t>(r * ListEntry::kSize), ListEntry::kSize,
                noted.bytes.begin());
    index.beside.push_back(noted);
  }
  return placement;
}

// Appends the chunk's records one at a time, each where the file then ends
// (a DOS door's PUT computed from a length taken before one of them writes
// over that one record only, which the read-back puts right; a chunk in one
// write could be cut in two by a door's part record and leave many records
// out of step). Each appended record goes into `appended`. Nothing when a
// part record at the end did not settle.
platform::Result<std::optional<ListMerger::Placement>> ListMerger::AppendEach(platform::File& file,
                                                                              std::span<const std::uint8_t> added,
                                                                              const AppendedRecords& earlier,
                                                                              AppendedRecords& appended) {
  State& index = *state_;
  std::optional<Placement> placement;
  for (std::size_t at = 0; at + ListEntry::kSize <= added.size(); at += ListEntry::kSize) {
    std::span<const std::uint8_t> record = added.subspan(at, ListEntry::kSize);
    // A part record at the end that is this run's own: of this chunk, or
    // of one before it.
    const AppendedRecords* ours = appended.empty() ? &earlier : &appended;
    TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> offset,
                        AppendRecords(fs_, file, record, ListEntry::kSize, ours, !index.endUnsettled));
    if (!offset) return std::optional<Placement>();
    appended.Add(*offset, record);
    if (!placement) {
      placement = Placement{*offset, *offset % ListEntry::kSize == 0};
    } else if (*offset != placement->first + at) {
      placement->inStep = false;
    }
  }
  return placement ? placement : std::optional<Placement>(Placement{});
}

platform::Status ListMerger::Flush() {
  State& index = *state_;
  // The files are flushed whether or not this run wrote to them: a packet
  // whose entries all came out duplicates may be one that an earlier run
  // stopped on after it had written them, and not yet flushed. The queue goes
  // first, for the reason the merge writes it first; a queue this run
  // flushed after its last write needs no second flush.
  if (index.queueAsked && index.queue.file == nullptr) {
    const std::string path = platform::JoinDosPath(listDir_, kQueueFileName);
    TW_ASSIGN_OR_RETURN(bool present, fs_.Exists(path));
    if (present) {
      TW_ASSIGN_OR_RETURN(index.queue.file,
                          fs_.Open(path, platform::Sharing::kDenyNone, platform::Creation::kMustExist));
    }
  }
  // Read back before the flush and once more after it (a door that took the
  // length before an append may write a moment later); what was appended
  // again is flushed and read back in turn. A whole packet's write, made
  // under the lease where no door had the file open, is read back after
  // the flush only: a door's write over it before then is rare, and is
  // appended again and flushed by the next round (the note and the packet
  // stay until then).
  index.allStored = true;
  TW_ASSIGN_OR_RETURN(bool moved, ConfirmAppended(false));
  TW_RETURN_IF_ERROR(SyncKept());
  for (int round = 0; round < 3; ++round) {
    TW_ASSIGN_OR_RETURN(moved, ConfirmAppended(true));
    if (!moved) break;
    TW_RETURN_IF_ERROR(SyncKept());
  }
  index.list.appended.Clear();
  index.queue.appended.Clear();
  index.listRange.reset();
  index.queueRange.reset();
  index.queueAsked = false;
  index.queue.written = false;
  index.list.written = false;
  // A list or queue this run created is found after a power cut only once
  // its directory entry is on the disk.
  if (index.list.created || index.queue.created) {
    TW_RETURN_IF_ERROR(fs_.SyncDirectory(platform::DirectoryText(listDir_)));
    index.list.created = false;
    index.queue.created = false;
  }
  // What was reserved is written and on the disk: the note is done with (a
  // record the door edits later must never be taken for one cut short).
  if (index.reservationHeld) TW_RETURN_IF_ERROR(NoteDone());
  return platform::Status::Ok();
}

platform::Status ListMerger::SyncKept() {
  State& index = *state_;
  if (index.queueAsked && index.queue.file != nullptr && !index.queue.flushed) {
    TW_RETURN_IF_ERROR(index.queue.file->Sync());
  }
  if (index.list.file != nullptr) TW_RETURN_IF_ERROR(index.list.file->Sync());
  return platform::Status::Ok();
}

platform::Result<bool> ListMerger::ConfirmAppended(bool withRanges) {
  State& index = *state_;
  bool movedAny = false;
  for (const ListFile which : {ListFile::kQueue, ListFile::kList}) {
    KeptFile& kept = index.Kept(which);
    // A whole packet's records, read back by number.
    bool rangeMoved = false;
    if (withRanges) {
      TW_ASSIGN_OR_RETURN(rangeMoved, ConfirmRange(which));
    }
    if (rangeMoved && which == ListFile::kQueue) kept.flushed = false;
    movedAny = movedAny || rangeMoved;
    if (kept.file == nullptr || kept.appended.empty()) continue;
    TW_ASSIGN_OR_RETURN(AppendedRecords::Confirmation c, kept.appended.Confirm(fs_, *kept.file));
    FollowMoves(which, c);
    movedAny = movedAny || c.appendedAgain > 0;
    index.allStored = index.allStored && c.allInPlace;
    if (c.appendedAgain == 0) continue;
    if (which == ListFile::kQueue) {
      kept.flushed = false;
    } else {
      // The door's record now stands where one of ours was: read from there.
      index.indexedRecords = std::min(index.indexedRecords, c.firstMoved / ListEntry::kSize);
    }
  }
  return movedAny;
}

platform::Status ListMerger::TakeBackQueued(std::uint64_t offset, std::uint64_t size) {
  State& index = *state_;
  platform::File& queue = *index.queue.file;
  TW_ASSIGN_OR_RETURN(platform::LeaseAnswer lease, queue.TakeLease(platform::LeaseKind::kWrite));
  if (lease != platform::LeaseAnswer::kGranted) return platform::Status::Ok();
  platform::Result<std::uint64_t> length = queue.Length();
  platform::Status cut;
  const bool last = length.ok() && *length == offset + size;
  if (last) cut = queue.Truncate(offset);
  platform::Status released = queue.ReleaseLease();
  TW_RETURN_IF_ERROR(length.status());
  TW_RETURN_IF_ERROR(cut);
  TW_RETURN_IF_ERROR(released);
  if (!last) return platform::Status::Ok();
  index.queue.appended.ForgetBeyond(offset);
  std::erase_if(index.beside,
                [&](const NotedRecord& noted) { return noted.file == ListFile::kQueue && noted.offset >= offset; });
  return queue.Sync();
}

void ListMerger::FollowMoves(ListFile which, const AppendedRecords::Confirmation& confirmation) {
  for (const auto& [from, to] : confirmation.moves) {
    for (NotedRecord& noted : state_->beside) {
      if (noted.file == which && noted.offset == from) noted.offset = to;
    }
  }
}

void ListMerger::BeginPacket(bool besideAHolder) {
  state_->besideAllowed = besideAHolder;
  state_->beside.clear();
  state_->chunkOfQueuedAlready.reset();
}

const std::vector<NotedRecord>& ListMerger::WrittenBeside() const { return state_->beside; }

bool ListMerger::AllStored() const { return state_->allStored; }

platform::Status ListMerger::Close() {
  State& index = *state_;
  platform::Status status;
  // The note of reservations stays, for the next run: zeroed once every
  // write it covers is flushed, still holding one otherwise.
  if (index.reservation != nullptr) {
    status = index.reservation->Close();
    index.reservation.reset();
  }
  for (KeptFile* kept : {&index.list, &index.queue}) {
    if (kept->file == nullptr) continue;
    platform::Status closed = kept->file->Close();
    if (status.ok()) status = closed;
    kept->file.reset();
  }
  return status;
}

}  // namespace tarnwick::listdata
