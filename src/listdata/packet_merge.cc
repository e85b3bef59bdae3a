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
#include <optional>
#include <vector>

#include "listdata/key_set.h"
#include "listdata/list_append.h"
#include "listdata/merge.h"
#include "listdata/merge_state.h"
#include "listdata/reservation_note.h"
#include "platform/record_chunks.h"

namespace tarnwick::listdata {

namespace {

// Records read or written in one go: the 512 KiB the packet is read in.
constexpr std::size_t kPieceRecords = 512 * 1024 / ListEntry::kSize;

}  // namespace

platform::Result<ListRead> MarkHeld(platform::File& list, std::uint64_t first, std::uint64_t length, const KeySet& keys,
                                    std::vector<bool>& held, bool followGrowth) {
  const std::uint64_t whole = length / ListEntry::kSize;
  platform::RecordChunks chunks(
      list, {ListEntry::kSize, kPieceRecords, platform::RecordChunks::ShortRead::kStop, followGrowth},
      first * ListEntry::kSize, whole > first ? whole - first : 0);
  std::vector<ComparedKey> found;
  std::vector<std::uint64_t> hashes;
  for (;;) {
    TW_ASSIGN_OR_RETURN(std::span<const std::uint8_t> chunk, chunks.Next());
    if (chunk.empty()) break;
    RecordKeys(chunk, found, hashes);
    for (std::size_t r = 0; r < found.size(); ++r) {
      if (const std::optional<std::size_t> number = keys.NumberOf(found[r].view(), hashes[r])) held[*number] = true;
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
  std::vector<std::uint8_t> piece;
  piece.reserve(kPieceRecords * ListEntry::kSize);
  std::size_t next = 0;  // in numbers
  std::uint64_t base = 0;
  while (next < numbers.size()) {
    TW_ASSIGN_OR_RETURN(std::span<const std::uint8_t> chunk, chunks.Next());
    if (chunk.empty()) break;
    const std::uint64_t end = base + chunk.size() / ListEntry::kSize;
    for (; next < numbers.size() && numbers[next] < end; ++next) {
      const std::uint8_t* record = chunk.data() + (numbers[next] - base) * ListEntry::kSize;
      piece.insert(piece.end(), record, record + ListEntry::kSize);
      // The added record starts from zero bytes, so its wordE is 0 as in an
      // outbound packet; every other field is the received one's.
      ClearWordE(std::span<std::uint8_t>(piece).last(ListEntry::kSize));
      if (hashes != nullptr)
        hashes->push_back(PacketHash(0, std::span<const std::uint8_t>(piece).last(ListEntry::kSize)));
      if (piece.size() == piece.capacity()) {
        TW_RETURN_IF_ERROR(to.WriteAt(offset, piece));
        offset += piece.size();
        piece.clear();
      }
    }
    base = end;
  }
  if (!piece.empty()) TW_RETURN_IF_ERROR(to.WriteAt(offset, piece));
  return platform::Status::Ok();
}

platform::Result<ListMerger::PacketResult> ListMerger::MergePacket(platform::File& packet, std::uint64_t entries,
                                                                   const std::string& packetPath, bool alsoQueue,
                                                                   const std::function<void(double)>& onCount) {
  State& index = *state_;
  TW_RETURN_IF_ERROR(MendLastReservation());
  index.queueAsked = index.queueAsked || alsoQueue;
  PacketResult result;
  if (entries == 0) return result;
  TW_ASSIGN_OR_RETURN(platform::FileStamp packetStamp, packet.Stamp());

  // The packet's keys, and the first record of each.
  KeySet& keys = index.packetKeys;
  keys.Clear();
  keys.Reserve(entries);
  std::vector<std::uint32_t> firstOf;
  std::uint64_t packetHash = 0;
  {
    platform::RecordChunks chunks(
        packet, {ListEntry::kSize, kPieceRecords, platform::RecordChunks::ShortRead::kZeroBytes}, 0, entries);
    std::vector<ComparedKey> found;
    std::vector<std::uint64_t> hashes;
    std::uint32_t r = 0;
    for (;;) {
      TW_ASSIGN_OR_RETURN(std::span<const std::uint8_t> chunk, chunks.Next());
      if (chunk.empty()) break;
      packetHash = PacketHash(packetHash, chunk);
      RecordKeys(chunk, found, hashes);
      for (std::size_t i = 0; i < found.size(); ++i, ++r) {
        if (keys.InsertNumbered(found[i].view(), hashes[i]).second) firstOf.push_back(r);
      }
    }
  }

  // The list read once; the keys it holds marked.
  const std::string listPath = platform::JoinDosPath(listDir_, kListFileName);
  TW_ASSIGN_OR_RETURN(const NameLook named, LookUnderName(fs_, listPath, index.list));
  index.list.appended.ForgetBeyond(named.length);
  TW_ASSIGN_OR_RETURN(platform::FileIdentity listIdentity, index.list.file->Identity());
  std::vector<bool> held(firstOf.size(), false);
  TW_ASSIGN_OR_RETURN(ListRead read, MarkHeld(*index.list.file, 0, named.length, keys, held, true));

  std::vector<std::uint32_t> added;
  const auto decide = [&] {
    added.clear();
    for (std::size_t k = 0; k < firstOf.size(); ++k) {
      if (!held[k]) added.push_back(firstOf[k]);
    }
  };
  decide();
  const auto report = [&] {
    result.added = added.size();
    result.duplicates = entries - added.size();
    if (!onCount) return;
    // What a merge of one entry at a time shows for the packet's last entry.
    const std::uint64_t before = static_cast<std::uint64_t>(
        std::lower_bound(added.begin(), added.end(), static_cast<std::uint32_t>(entries - 1)) - added.begin());
    onCount(before == 0 ? static_cast<double>(read.length) / static_cast<double>(ListEntry::kSize)
                        : static_cast<double>(read.wholeRecords + before));
  };
  if (added.empty()) {
    report();
    return result;
  }

  // The note, flushed before any lease: at the ends seen now.
  KeptFile* queue = nullptr;
  if (alsoQueue) {
    TW_ASSIGN_OR_RETURN(const NameLook queueNamed,
                        LookUnderName(fs_, platform::JoinDosPath(listDir_, kQueueFileName), index.queue));
    index.queue.appended.ForgetBeyond(queueNamed.length);
    queue = &index.queue;
  }
  NoteOfReservation note;
  note.packetPath = packetPath;
  note.packetHash = packetHash;
  note.packetLength = packetStamp.length;
  note.listOffset = read.length - read.length % ListEntry::kSize;
  if (queue != nullptr) {
    TW_ASSIGN_OR_RETURN(std::uint64_t queueLength, queue->file->Length());
    note.queueOffset = queueLength - queueLength % ListEntry::kSize;
  }
  // Records a killed run queued without listing them are listed only.
  std::vector<std::uint32_t> toQueue;
  const auto decideQueue = [&] {
    toQueue.clear();
    if (queue == nullptr) return;
    if (index.queuedAlready.empty() || index.queuedAlreadyPacket != packetPath ||
        index.queuedAlreadyHash != packetHash) {
      toQueue = added;
      return;
    }
    std::set_difference(added.begin(), added.end(), index.queuedAlready.begin(), index.queuedAlready.end(),
                        std::back_inserter(toQueue));
  };
  decideQueue();
  note.numbers = added;
  note.queueNumbers = toQueue;
  TW_RETURN_IF_ERROR(WriteNote(note));

  // The leases: the list's from the look at its end to its write, the
  // queue's (first) inside it.
  std::chrono::microseconds waited{0};
  const std::int64_t staleNanoseconds = std::chrono::nanoseconds(kStaleFragment).count();
  for (;;) {
    ListLease lease;
    TW_ASSIGN_OR_RETURN(platform::LeaseAnswer answer, index.list.file->TakeLease(platform::LeaseKind::kWrite));
    if (answer != platform::LeaseAnswer::kGranted) {
      result.how =
          answer == platform::LeaseAnswer::kRefused && !index.besideAllowed ? PacketHow::kBusy : PacketHow::kByChunks;
      if (result.how == PacketHow::kBusy) report();
      return result;
    }
    lease.list = index.list.file.get();
    // From here until the lease goes, an open by anyone else waits.
    TW_ASSIGN_OR_RETURN(platform::FileStamp stamp, index.list.file->Stamp());
    TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> stillNamed, index.list.file->LengthWhileNamed());
    bool young =
        stamp.length % ListEntry::kSize != 0 && fs_.FileTimeNow() - stamp.modifiedNanoseconds < staleNanoseconds;
    if (!stillNamed || (!young && stamp.length < read.wholeRecords * ListEntry::kSize)) {
      // Cut short, or another file under the name since the look (the door
      // packed the list): decided afresh by the chunk merge, which opens
      // the name again.
      result.how = PacketHow::kByChunks;
      return result;
    }
    std::uint64_t queueFrom = 0;
    if (!young && queue != nullptr) {
      TW_ASSIGN_OR_RETURN(platform::LeaseAnswer queueAnswer, queue->file->TakeLease(platform::LeaseKind::kWrite));
      if (queueAnswer != platform::LeaseAnswer::kGranted) {
        result.how = queueAnswer == platform::LeaseAnswer::kRefused && !index.besideAllowed ? PacketHow::kBusy
                                                                                            : PacketHow::kByChunks;
        if (result.how == PacketHow::kBusy) report();
        return result;
      }
      platform::Result<platform::FileStamp> queueStamp = queue->file->Stamp();
      if (!queueStamp.ok()) {
        (void)queue->file->ReleaseLease();
        return queueStamp.status();
      }
      const std::uint64_t queueFragment = queueStamp->length % ListEntry::kSize;
      if (queueFragment != 0 && fs_.FileTimeNow() - queueStamp->modifiedNanoseconds < staleNanoseconds) {
        young = true;
        (void)queue->file->ReleaseLease();
      }
      queueFrom = queueStamp->length - queueFragment;
    }
    if (young) {
      // A part record a writer may still be finishing: looked at again for
      // a while, with nobody kept waiting meanwhile.
      (void)index.list.file->ReleaseLease();
      lease.list = nullptr;
      if (index.endUnsettled || waited >= kFragmentWait) {
        index.endUnsettled = true;
        result.how = PacketHow::kBusy;
        report();
        return result;
      }
      fs_.Pause(kFragmentPause);
      waited += kFragmentPause;
      continue;
    }
    // Under the lease: what the door appended since the look is read too.
    const std::uint64_t listFrom = stamp.length - stamp.length % ListEntry::kSize;
    if (listFrom / ListEntry::kSize > read.wholeRecords) {
      platform::Result<ListRead> tail = MarkHeld(*index.list.file, read.wholeRecords, listFrom, keys, held, false);
      if (!tail.ok()) {
        if (queue != nullptr) (void)queue->file->ReleaseLease();
        return tail.status();
      }
      read.wholeRecords = listFrom / ListEntry::kSize;
      read.length = stamp.length;
      decide();
      decideQueue();
    }
    platform::Status written = platform::Status::Ok();
    if (added.empty()) {
      if (queue != nullptr) (void)queue->file->ReleaseLease();
      report();
      return result;
    }
    if (note.listOffset != listFrom || (queue != nullptr && note.queueOffset != queueFrom) ||
        note.numbers.size() != added.size()) {
      note.listOffset = listFrom;
      note.queueOffset = queue != nullptr ? queueFrom : NoteOfReservation::kNowhere;
      note.numbers = added;
      note.queueNumbers = toQueue;
      written = WriteNote(note);
    }
    const std::uint64_t size = added.size() * ListEntry::kSize;
    std::vector<std::uint64_t> queueHashes;
    // The queue first, flushed before the list gets the entries: a stop
    // between the two finds them new again and queues them twice (the nodes
    // count the second copy a duplicate), where the other order would leave
    // them listed and never passed on.
    if (queue != nullptr) {
      if (written.ok() && !toQueue.empty()) {
        written = ReservedWrite(packet, entries, toQueue, *queue->file, queueFrom, toQueue.size() * ListEntry::kSize,
                                queueHashes);
      }
      platform::Status released = queue->file->ReleaseLease();
      if (written.ok()) written = released;
      // Read back at once, before the list gets the entries.
      if (written.ok() && !toQueue.empty()) {
        index.queueRange = State::WrittenRange{&packet, entries, toQueue, std::move(queueHashes), {}, queueFrom};
        platform::Result<bool> moved = ConfirmRange(ListFile::kQueue);
        written = moved.status();
      }
      if (written.ok()) written = queue->file->Sync();
      if (written.ok() && queue->created) {
        written = fs_.SyncDirectory(platform::DirectoryText(listDir_));
        queue->created = false;
        index.list.created = false;  // the same directory
      }
      queue->written = false;
      queue->flushed = true;
    }
    std::vector<std::uint64_t> listHashes;
    if (written.ok()) written = ReservedWrite(packet, entries, added, *index.list.file, listFrom, size, listHashes);
    TW_RETURN_IF_ERROR(written);
    // Listed now: the note of those queued already is done with. Another
    // packet's merge keeps it.
    if (index.queuedAlreadyPacket == packetPath && index.queuedAlreadyHash == packetHash) index.queuedAlready.clear();
    index.listRange = State::WrittenRange{&packet, entries, added, std::move(listHashes), {}, listFrom};
    index.list.written = true;
    index.identity = listIdentity;
    // The chunk merge's index of the list's keys, if it has one, reads the
    // tail again.
    index.indexedRecords = std::min(index.indexedRecords, listFrom / ListEntry::kSize);
    break;
  }
  report();
  return result;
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
  std::vector<std::uint8_t> found(kPieceRecords * ListEntry::kSize);
  std::vector<std::uint32_t> stray;  // the numbers of the records not in place
  std::uint64_t firstMoved = UINT64_MAX;
  const std::size_t n = range->numbers.size();
  for (std::size_t first = 0; first < n; first += kPieceRecords) {
    const std::size_t count = std::min(kPieceRecords, n - first);
    std::span<std::uint8_t> there(found.data(), count * ListEntry::kSize);
    std::fill(there.begin(), there.end(), std::uint8_t{0});
    TW_RETURN_IF_ERROR(kept.file->ReadAt(range->from + first * ListEntry::kSize, there).status());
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
