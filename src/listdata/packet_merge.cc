// The merge of a whole received packet: decided first, then written once.
//
// The packet's keys go into a key set (never the list's: the memory follows
// the packet, not the list), the list is read once to mark those it holds,
// and the records to add are kept as their numbers in the packet. Then one
// small note (reservation_note.h) is written and flushed before any lease
// is taken; under the lease the tail the door appended since the look is
// read too, the note written again only where the end moved, the space
// reserved in one step and the records copied into it from the packet, a
// piece at a time. The flush of the list follows (ListMerger::Flush).
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "listdata/key_set.h"
#include "listdata/list_append.h"
#include "listdata/merge.h"
#include "listdata/merge_state.h"
#include "listdata/reservation_note.h"
#include "platform/record_chunks.h"

namespace tarnwick::listdata {

platform::Result<ListRead> MarkHeld(platform::File& list, std::uint64_t first, std::uint64_t length, const KeySet& keys,
                                    std::vector<bool>& held, bool followGrowth) {
  const std::uint64_t whole = length / ListEntry::kSize;
  platform::RecordChunks chunks(
      list, {ListEntry::kSize, kPieceRecords, platform::RecordChunks::ShortRead::kStop, followGrowth},
      first * ListEntry::kSize, whole > first ? whole - first : 0);
  for (;;) {
    TW_ASSIGN_OR_RETURN(std::span<const std::uint8_t> chunk, chunks.Next());
    if (chunk.empty()) break;
    // Each key taken, hashed and looked up in turn: most are not the
    // packet's, and none is kept.
    const std::size_t count = chunk.size() / ListEntry::kSize;
    for (std::size_t r = 0; r < count; ++r) {
      const ComparedKey key = RecordKey(chunk, r);
      if (const std::optional<std::size_t> number = keys.NumberOf(key.view(), KeyHash(key))) held[*number] = true;
    }
  }
  ListRead read{first + chunks.records(), length};
  if (chunks.lengthLooked()) {
    read.length = *chunks.lengthLooked();
    read.wholeRecords = std::min(read.wholeRecords, read.length / ListEntry::kSize);
  }
  return read;
}

platform::Status CopyPacketRecords(platform::File& packet, std::uint64_t entries,
                                   std::span<const std::uint32_t> numbers, platform::File& to, std::uint64_t offset,
                                   std::vector<std::uint64_t>* hashes) {
  if (hashes != nullptr) hashes->clear();
  platform::RecordChunks chunks(
      packet, {ListEntry::kSize, kPieceRecords, platform::RecordChunks::ShortRead::kZeroBytes}, 0, entries);
  platform::ChunkBuffer buffer;
  const std::span<std::uint8_t> piece = buffer.Sized(kPieceRecords * ListEntry::kSize);
  std::size_t filled = 0;  // bytes of piece
  std::size_t next = 0;    // in numbers
  std::uint64_t base = 0;
  while (next < numbers.size()) {
    TW_ASSIGN_OR_RETURN(std::span<const std::uint8_t> chunk, chunks.Next());
    if (chunk.empty()) break;
    const std::uint64_t end = base + chunk.size() / ListEntry::kSize;
    for (; next < numbers.size() && numbers[next] < end; ++next) {
      const std::uint8_t* record = chunk.data() + (numbers[next] - base) * ListEntry::kSize;
      const std::span<std::uint8_t> out = piece.subspan(filled, ListEntry::kSize);
      std::copy(record, record + ListEntry::kSize, out.begin());
      filled += ListEntry::kSize;
      // The added record starts from zero bytes, so its wordE is 0 as in an
      // outbound packet; every other field is the received one's.
      ClearWordE(out);
      if (hashes != nullptr) hashes->push_back(PacketHash(0, out));
      if (filled == piece.size()) {
        TW_RETURN_IF_ERROR(to.WriteAt(offset, piece));
        offset += piece.size();
        filled = 0;
      }
    }
    base = end;
  }
  if (filled > 0) TW_RETURN_IF_ERROR(to.WriteAt(offset, piece.first(filled)));
  return platform::Status::Ok();
}

// A packet's merge as it is decided: its keys' first records, what the
// list holds of them, and the records to add (to the list, and of those to
// the queue), each as its number in the packet.
struct PacketPlan {
  std::uint64_t entries = 0;
  std::string packetPath;
  bool alsoQueue = false;
  std::vector<std::uint32_t> firstOf;  // the first record of each distinct key
  std::vector<bool> held;              // by key: the list holds it
  ListRead read;                       // the list as far as it was read
  platform::FileIdentity listIdentity;
  std::vector<std::uint32_t> added;
  std::vector<std::uint32_t> toQueue;
  NoteOfReservation note;
  std::chrono::microseconds waited{0};  // for a young part record at an end
  bool queueLeaseGone = false;          // in this try under the leases

  // The first occurrences the list does not hold.
  void Decide() {
    added.clear();
    for (std::size_t k = 0; k < firstOf.size(); ++k) {
      if (!held[k]) added.push_back(firstOf[k]);
    }
  }

  // Whether the note of records queued and not listed is of this packet
  // (its path and hash).
  bool QueuedAlreadyOfThis(const std::vector<std::uint32_t>& queuedAlready, const std::string& queuedAlreadyPacket,
                           std::uint64_t queuedAlreadyHash) const {
    return !queuedAlready.empty() && queuedAlreadyPacket == packetPath && queuedAlreadyHash == note.packetHash;
  }

  // What is queued: all that is added, but for the records a killed run
  // queued without listing them (they are listed only).
  void DecideQueue(const std::vector<std::uint32_t>& queuedAlready, const std::string& queuedAlreadyPacket,
                   std::uint64_t queuedAlreadyHash) {
    toQueue.clear();
    if (!alsoQueue) return;
    if (!QueuedAlreadyOfThis(queuedAlready, queuedAlreadyPacket, queuedAlreadyHash)) {
      toQueue = added;
      return;
    }
    std::set_difference(added.begin(), added.end(), queuedAlready.begin(), queuedAlready.end(),
                        std::back_inserter(toQueue));
  }

  // The counts, and what a merge of one entry at a time shows for the
  // packet's last entry.
  void Report(ListMerger::PacketResult& result, const std::function<void(double)>& onCount) const {
    result.added = added.size();
    result.duplicates = entries - added.size();
    if (!onCount) return;
    const std::uint64_t before = static_cast<std::uint64_t>(
        std::lower_bound(added.begin(), added.end(), static_cast<std::uint32_t>(entries - 1)) - added.begin());
    onCount(before == 0 ? static_cast<double>(read.length) / static_cast<double>(ListEntry::kSize)
                        : static_cast<double>(read.wholeRecords + before));
  }
};

platform::Result<ListMerger::PacketResult> ListMerger::MergePacket(platform::File& packet, std::uint64_t entries,
                                                                   const std::string& packetPath, bool alsoQueue,
                                                                   const std::function<void(double)>& onCount) {
  State& index = *state_;
  TW_RETURN_IF_ERROR(MendLastReservation());
  index.queueAsked = index.queueAsked || alsoQueue;
  index.chunkOfQueuedAlready.reset();
  PacketResult result;
  if (entries == 0) return result;
  PacketPlan plan;
  plan.entries = entries;
  plan.packetPath = packetPath;
  plan.alsoQueue = alsoQueue;
  TW_RETURN_IF_ERROR(TakeInThePacket(packet, plan));
  TW_RETURN_IF_ERROR(MarkWhatTheListHolds(plan));
  plan.Decide();
  if (plan.added.empty()) {
    plan.Report(result, onCount);
    return result;
  }
  TW_RETURN_IF_ERROR(NoteBeforeTheLease(plan));
  for (;;) {
    TW_ASSIGN_OR_RETURN(const LeasedStep step, WriteUnderTheLeases(packet, plan));
    if (step == LeasedStep::kLookAgain) continue;
    if (step == LeasedStep::kByChunks) {
      // The chunk merge that follows lists what a killed run queued of
      // this packet, without queueing it again.
      if (alsoQueue && plan.QueuedAlreadyOfThis(index.queuedAlready, index.queuedAlreadyPacket,
                                                index.queuedAlreadyHash)) {
        index.chunkOfQueuedAlready = 0;
      }
      result.how = PacketHow::kByChunks;
      return result;
    }
    if (step == LeasedStep::kBusy) result.how = PacketHow::kBusy;
    plan.Report(result, onCount);
    return result;
  }
}

// The packet read once: its keys into the packet's key set, the first
// record of each, a hash of its bytes (the note names the packet by it).
platform::Status ListMerger::TakeInThePacket(platform::File& packet, PacketPlan& plan) {
  State& index = *state_;
  TW_ASSIGN_OR_RETURN(platform::FileStamp packetStamp, packet.Stamp());
  plan.note.packetLength = packetStamp.length;
  KeySet& keys = index.packetKeys;
  keys.Clear();
  keys.Reserve(plan.entries);
  platform::RecordChunks chunks(
      packet, {ListEntry::kSize, kPieceRecords, platform::RecordChunks::ShortRead::kZeroBytes}, 0, plan.entries);
  std::vector<ComparedKey> found;
  std::vector<std::uint64_t> hashes;
  std::uint64_t packetHash = 0;
  std::uint32_t r = 0;
  for (;;) {
    TW_ASSIGN_OR_RETURN(std::span<const std::uint8_t> chunk, chunks.Next());
    if (chunk.empty()) break;
    packetHash = PacketHash(packetHash, chunk);
    RecordKeys(chunk, found, hashes);
    for (std::size_t i = 0; i < found.size(); ++i, ++r) {
      if (keys.InsertNumbered(found[i].view(), hashes[i]).second) plan.firstOf.push_back(r);
    }
  }
  plan.note.packetHash = packetHash;
  return platform::Status::Ok();
}

// The list read once; the packet's keys it holds marked.
platform::Status ListMerger::MarkWhatTheListHolds(PacketPlan& plan) {
  State& index = *state_;
  const std::string listPath = platform::JoinDosPath(listDir_, kListFileName);
  TW_ASSIGN_OR_RETURN(const NameLook named, LookUnderName(fs_, listPath, index.list));
  index.list.appended.ForgetBeyond(named.length);
  TW_ASSIGN_OR_RETURN(plan.listIdentity, index.list.file->Identity());
  plan.held.assign(plan.firstOf.size(), false);
  TW_ASSIGN_OR_RETURN(plan.read, MarkHeld(*index.list.file, 0, named.length, index.packetKeys, plan.held, true));
  return platform::Status::Ok();
}

// The note, flushed before any lease: at the ends seen now.
platform::Status ListMerger::NoteBeforeTheLease(PacketPlan& plan) {
  State& index = *state_;
  NoteOfReservation& note = plan.note;
  note.packetPath = plan.packetPath;
  note.listOffset = plan.read.length - plan.read.length % ListEntry::kSize;
  if (plan.alsoQueue) {
    TW_ASSIGN_OR_RETURN(const NameLook queueNamed,
                        LookUnderName(fs_, platform::JoinDosPath(listDir_, kQueueFileName), index.queue));
    index.queue.appended.ForgetBeyond(queueNamed.length);
    note.queueOffset = queueNamed.length - queueNamed.length % ListEntry::kSize;
  }
  plan.DecideQueue(index.queuedAlready, index.queuedAlreadyPacket, index.queuedAlreadyHash);
  note.numbers = plan.added;
  note.queueNumbers = plan.toQueue;
  return WriteNote(note);
}

namespace {

// The end of a file looked at under its lease: where whole records end,
// and whether a part record there is young (a writer may be finishing it).
struct LeasedEnd {
  std::uint64_t from = 0;
  bool young = false;
};

LeasedEnd EndOf(const platform::FileStamp& stamp, std::int64_t now) {
  const std::int64_t staleNanoseconds = std::chrono::nanoseconds(kStaleFragment).count();
  const std::uint64_t fragment = stamp.length % ListEntry::kSize;
  return LeasedEnd{stamp.length - fragment, fragment != 0 && now - stamp.modifiedNanoseconds < staleNanoseconds};
}

}  // namespace

// One try under the leases: the list's from the look at its end to its
// write, the queue's (first) inside it. A young part record at either end
// lets both go for a pause (kLookAgain), until the wait is over (kBusy).
platform::Result<ListMerger::LeasedStep> ListMerger::WriteUnderTheLeases(platform::File& packet, PacketPlan& plan) {
  State& index = *state_;
  plan.queueLeaseGone = false;
  ListLease lease;
  TW_ASSIGN_OR_RETURN(platform::LeaseAnswer answer, index.list.file->TakeLease(platform::LeaseKind::kWrite));
  if (answer != platform::LeaseAnswer::kGranted) return RefusedStep(answer);
  lease.list = index.list.file.get();
  // From here until the lease goes, an open by anyone else waits.
  TW_ASSIGN_OR_RETURN(platform::FileStamp stamp, index.list.file->Stamp());
  TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> stillNamed, index.list.file->LengthWhileNamed());
  const LeasedEnd listEnd = EndOf(stamp, fs_.FileTimeNow());
  if (!stillNamed || (!listEnd.young && stamp.length < plan.read.wholeRecords * ListEntry::kSize)) {
    // Cut short, or another file under the name since the look (the door
    // packed the list): decided afresh by the chunk merge, which opens the
    // name again.
    return LeasedStep::kByChunks;
  }
  bool young = listEnd.young;
  std::uint64_t queueFrom = 0;
  if (!young && plan.alsoQueue) {
    platform::File& queue = *index.queue.file;
    TW_ASSIGN_OR_RETURN(platform::LeaseAnswer queueAnswer, queue.TakeLease(platform::LeaseKind::kWrite));
    if (queueAnswer != platform::LeaseAnswer::kGranted) return RefusedStep(queueAnswer);
    platform::Result<platform::FileStamp> queueStamp = queue.Stamp();
    if (!queueStamp.ok()) {
      (void)queue.ReleaseLease();
      return queueStamp.status();
    }
    const LeasedEnd queueEnd = EndOf(*queueStamp, fs_.FileTimeNow());
    young = queueEnd.young;
    if (young) (void)queue.ReleaseLease();
    queueFrom = queueEnd.from;
  }
  if (young) {
    // A part record a writer may still be finishing: looked at again for a
    // while, with nobody kept waiting meanwhile.
    (void)index.list.file->ReleaseLease();
    lease.list = nullptr;
    if (index.endUnsettled || plan.waited >= kFragmentWait) {
      index.endUnsettled = true;
      return LeasedStep::kBusy;
    }
    fs_.Pause(kFragmentPause);
    plan.waited += kFragmentPause;
    return LeasedStep::kLookAgain;
  }
  platform::Status written = DecideTheTail(plan, stamp.length, listEnd.from, queueFrom);
  if (written.ok() && plan.added.empty()) {
    if (plan.alsoQueue) (void)index.queue.file->ReleaseLease();
    return LeasedStep::kWritten;
  }
  if (written.ok() && plan.alsoQueue) written = QueueThePacket(packet, plan, queueFrom);
  if (written.ok()) written = ListThePacket(packet, plan, listEnd.from);
  if (!written.ok() && plan.alsoQueue && !plan.queueLeaseGone) (void)index.queue.file->ReleaseLease();
  TW_RETURN_IF_ERROR(written);
  return LeasedStep::kWritten;
}

ListMerger::LeasedStep ListMerger::RefusedStep(platform::LeaseAnswer answer) const {
  // A holder leaves the packet for a later run, unless it may go in beside
  // one; where no lease can be had at all the chunk merge's rules hold.
  return answer == platform::LeaseAnswer::kRefused && !state_->besideAllowed ? LeasedStep::kBusy
                                                                             : LeasedStep::kByChunks;
}

// Under the leases: what the door appended since the look is read and
// decided against too, and the note written again where an end moved.
platform::Status ListMerger::DecideTheTail(PacketPlan& plan, std::uint64_t listLength, std::uint64_t listFrom,
                                           std::uint64_t queueFrom) {
  State& index = *state_;
  if (listFrom / ListEntry::kSize > plan.read.wholeRecords) {
    TW_ASSIGN_OR_RETURN(const ListRead tail, MarkHeld(*index.list.file, plan.read.wholeRecords, listFrom,
                                                      index.packetKeys, plan.held, false));
    (void)tail;
    plan.read.wholeRecords = listFrom / ListEntry::kSize;
    plan.read.length = listLength;
    plan.Decide();
    plan.DecideQueue(index.queuedAlready, index.queuedAlreadyPacket, index.queuedAlreadyHash);
  }
  if (plan.added.empty()) return platform::Status::Ok();
  NoteOfReservation& note = plan.note;
  if (note.listOffset == listFrom && (!plan.alsoQueue || note.queueOffset == queueFrom) &&
      note.numbers.size() == plan.added.size()) {
    return platform::Status::Ok();
  }
  note.listOffset = listFrom;
  note.queueOffset = plan.alsoQueue ? queueFrom : NoteOfReservation::kNowhere;
  note.numbers = plan.added;
  note.queueNumbers = plan.toQueue;
  return WriteNote(note);
}

// The queue first, read back and flushed before the list gets the entries:
// a stop between the two finds them new again and queues them twice (the
// nodes count the second copy a duplicate), where the other order would
// leave them listed and never passed on. Its lease is given up here.
platform::Status ListMerger::QueueThePacket(platform::File& packet, PacketPlan& plan, std::uint64_t queueFrom) {
  State& index = *state_;
  KeptFile& queue = index.queue;
  std::vector<std::uint64_t> queueHashes;
  platform::Status written = platform::Status::Ok();
  if (!plan.toQueue.empty()) {
    written = ReservedWrite(packet, plan.entries, plan.toQueue, *queue.file, queueFrom,
                            plan.toQueue.size() * ListEntry::kSize, queueHashes);
  }
  platform::Status released = queue.file->ReleaseLease();
  plan.queueLeaseGone = true;
  if (written.ok()) written = released;
  // Read back at once, before the list gets the entries.
  if (written.ok() && !plan.toQueue.empty()) {
    index.queueRange = State::WrittenRange{&packet, plan.entries, plan.toQueue, std::move(queueHashes), {}, queueFrom};
    written = ConfirmRange(ListFile::kQueue).status();
  }
  if (written.ok()) written = queue.file->Sync();
  if (written.ok() && queue.created) {
    written = fs_.SyncDirectory(platform::DirectoryText(listDir_));
    queue.created = false;
    index.list.created = false;  // the same directory
  }
  queue.written = false;
  queue.flushed = true;
  return written;
}

// The list's reserved write; Flush reads it back.
platform::Status ListMerger::ListThePacket(platform::File& packet, PacketPlan& plan, std::uint64_t listFrom) {
  State& index = *state_;
  std::vector<std::uint64_t> listHashes;
  TW_RETURN_IF_ERROR(ReservedWrite(packet, plan.entries, plan.added, *index.list.file, listFrom,
                                   plan.added.size() * ListEntry::kSize, listHashes));
  // Listed now: the note of those queued already is done with. Another
  // packet's merge keeps it.
  if (index.queuedAlreadyPacket == plan.packetPath && index.queuedAlreadyHash == plan.note.packetHash) {
    index.queuedAlready.clear();
  }
  index.listRange = State::WrittenRange{&packet, plan.entries, plan.added, std::move(listHashes), {}, listFrom};
  index.list.written = true;
  index.identity = plan.listIdentity;
  // The chunk merge's index of the list's keys, if it has one, reads the
  // tail again.
  index.indexedRecords = std::min(index.indexedRecords, listFrom / ListEntry::kSize);
  return platform::Status::Ok();
}

// The packet records written to `which` (its WrittenRange) read back, by
// their numbers: those found not as written (a door's write landed on them)
// are appended again and read back with the records appended (Flush).
platform::Result<bool> ListMerger::ConfirmRange(ListFile which) {
  State& index = *state_;
  std::optional<State::WrittenRange>& range = which == ListFile::kQueue ? index.queueRange : index.listRange;
  KeptFile& kept = index.Kept(which);
  if (!range || kept.file == nullptr) return false;
  range->moved.resize(range->numbers.size(), false);
  platform::ChunkBuffer found;
  std::vector<std::uint32_t> stray;  // the numbers of the records not in place
  std::uint64_t firstMoved = UINT64_MAX;
  const std::size_t n = range->numbers.size();
  for (std::size_t first = 0; first < n; first += kPieceRecords) {
    const std::size_t count = std::min(kPieceRecords, n - first);
    const std::span<std::uint8_t> there = found.Sized(count * ListEntry::kSize);
    TW_ASSIGN_OR_RETURN(const std::size_t got, kept.file->ReadAt(range->from + first * ListEntry::kSize, there));
    // A file cut short meanwhile reads as zero bytes past its end.
    std::fill(there.begin() + static_cast<std::ptrdiff_t>(got), there.end(), std::uint8_t{0});
    for (std::size_t i = first; i < first + count; ++i) {
      if (range->moved[i]) continue;
      const auto record =
          std::span<const std::uint8_t>(there).subspan((i - first) * ListEntry::kSize, ListEntry::kSize);
      if (PacketHash(0, record) == range->hashes[i]) continue;
      range->moved[i] = true;
      stray.push_back(range->numbers[i]);
      firstMoved = std::min<std::uint64_t>(firstMoved, range->from + i * ListEntry::kSize);
    }
  }
  if (stray.empty()) return false;
  // Appended again where the file ends, read from the packet by number; the
  // door's records stay.
  std::vector<std::uint8_t> again(stray.size() * ListEntry::kSize);
  for (std::size_t s = 0; s < stray.size(); ++s) {
    std::span<std::uint8_t> out(again.data() + s * ListEntry::kSize, ListEntry::kSize);
    TW_RETURN_IF_ERROR(range->packet->ReadAt(std::uint64_t{stray[s]} * ListEntry::kSize, out).status());
    ClearWordE(out);
  }
  TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> offset,
                      AppendRecords(fs_, *kept.file, again, ListEntry::kSize, &kept.appended, !index.endUnsettled));
  if (!offset) {
    index.endUnsettled = true;
    index.allStored = false;
    return true;
  }
  kept.appended.Add(*offset, again);
  kept.Wrote();
  if (which == ListFile::kList) {
    index.indexedRecords = std::min(index.indexedRecords, firstMoved / ListEntry::kSize);
  }
  return true;
}

// Reserves `size` bytes at `from` in one step and copies the records into
// them; a write that fails gives the space back (the lease still held).
platform::Status ListMerger::ReservedWrite(platform::File& packet, std::uint64_t entries,
                                           std::span<const std::uint32_t> numbers, platform::File& file,
                                           std::uint64_t from, std::uint64_t size, std::vector<std::uint64_t>& hashes) {
  TW_RETURN_IF_ERROR(file.Truncate(from + size));
  platform::Status written = CopyPacketRecords(packet, entries, numbers, file, from, &hashes);
  if (!written.ok()) (void)file.Truncate(from);
  return written;
}

}  // namespace tarnwick::listdata
