// The note of a write into reserved space (reservation_note.h): written
// before the space is reserved, zeroed once the write is flushed, and read
// by the next run to put right what a kill inside the write left.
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

platform::Status ListMerger::WriteNote(const NoteOfReservation& note) {
  State& index = *state_;
  TW_RETURN_IF_ERROR(MendLastReservation());
  const std::string path = platform::JoinDosPath(workDir_, kReservationFileName);
  if (index.reservation == nullptr) {
    TW_ASSIGN_OR_RETURN(bool present, fs_.Exists(path));
    index.reservationCreated = !present;
    TW_ASSIGN_OR_RETURN(index.reservation, fs_.Open(path, platform::Sharing::kCompatibility));
  }
  // One write: a kill inside it leaves a note whose check fails, and the
  // space it tells of was not reserved yet.
  TW_RETURN_IF_ERROR(index.reservation->WriteAt(0, note.Encode()));
  // On the disk before the file is extended: after a power cut the length
  // may be there without the records, and the note tells what goes there.
  TW_RETURN_IF_ERROR(index.reservation->Sync());
  if (index.reservationCreated) {
    TW_RETURN_IF_ERROR(fs_.SyncDirectory(platform::DirectoryText(workDir_)));
    index.reservationCreated = false;
  }
  index.reservationHeld = true;
  index.queuedAlreadyOnDisk = false;
  return platform::Status::Ok();
}

platform::Status ListMerger::NoteReservation(ListFile which, platform::File& /*file*/, std::uint64_t offset,
                                             std::span<const std::uint8_t> records) {
  NoteOfReservation note;
  (which == ListFile::kQueue ? note.queueOffset : note.listOffset) = offset;
  note.records.assign(records.begin(), records.end());
  return WriteNote(note);
}

platform::Status ListMerger::NoteDone() {
  State& index = *state_;
  if (!index.queuedAlready.empty()) {
    // A packet's records queued and not listed, still to be merged: its
    // note comes back in place of the one done with (flushed: that one
    // would be no note once zeroed).
    if (!index.queuedAlreadyOnDisk) {
      TW_RETURN_IF_ERROR(index.reservation->WriteAt(0, index.queuedAlreadyNote));
      TW_RETURN_IF_ERROR(index.reservation->Sync());
      index.queuedAlreadyOnDisk = true;
    }
    return platform::Status::Ok();
  }
  // The header zeroed: the file stays (no unlink, no directory flush). Not
  // flushed: a note that comes back after a power cut tells of records
  // that are whole on the disk, which are left as they are.
  const std::array<std::uint8_t, NoteOfReservation::kHeaderSize> zeros{};
  TW_RETURN_IF_ERROR(index.reservation->WriteAt(0, zeros));
  index.reservationHeld = false;
  return platform::Status::Ok();
}

namespace {

}  // namespace

// The records a note names for one file, a piece at a time: from their
// packet by number, or from the note itself.
class ListMerger::NotedRecords {
 public:
  NotedRecords(const NoteOfReservation& note, platform::File* packet, std::span<const std::uint32_t> numbers)
      : note_(note), packet_(packet), numbers_(numbers) {}

  std::size_t count() const { return packet_ != nullptr ? numbers_.size() : note_.records.size() / ListEntry::kSize; }

  // Records [first, first + out.size() / 450) into `out`, each as the merge
  // wrote it (wordE cleared).
  platform::Status Read(std::size_t first, std::span<std::uint8_t> out) const {
    if (packet_ == nullptr) {
      std::copy_n(note_.records.begin() + static_cast<std::ptrdiff_t>(first * ListEntry::kSize), out.size(),
                  out.begin());
      return platform::Status::Ok();
    }
    for (std::size_t i = 0; i < out.size() / ListEntry::kSize; ++i) {
      const std::span<std::uint8_t> record = out.subspan(i * ListEntry::kSize, ListEntry::kSize);
      // A packet cut short reads as zero bytes there, as the merge read it.
      TW_ASSIGN_OR_RETURN(const std::size_t got,
                          packet_->ReadAt(std::uint64_t{numbers_[first + i]} * ListEntry::kSize, record));
      std::fill(record.begin() + static_cast<std::ptrdiff_t>(got), record.end(), std::uint8_t{0});
      ClearWordE(record);
    }
    return platform::Status::Ok();
  }

 private:
  const NoteOfReservation& note_;
  platform::File* packet_;
  std::span<const std::uint32_t> numbers_;
};

namespace {

// The hash of `packet` by the note's version; nothing when the packet is
// not the note's length.
platform::Result<std::optional<std::uint64_t>> HashOfPacket(platform::File& packet, const NoteOfReservation& note) {
  const std::uint64_t length = note.packetLength;
  TW_ASSIGN_OR_RETURN(std::uint64_t actual, packet.Length());
  if (actual != length) return std::optional<std::uint64_t>();
  platform::RecordChunks chunks(packet, {ListEntry::kSize, 512 * 1024 / ListEntry::kSize}, 0,
                                length / ListEntry::kSize);
  std::uint64_t hash = 0;
  for (;;) {
    TW_ASSIGN_OR_RETURN(std::span<const std::uint8_t> chunk, chunks.Next());
    if (chunk.empty()) break;
    hash = note.HashOf(hash, chunk);
  }
  return std::optional<std::uint64_t>(hash);
}

}  // namespace

// Whether the reserved range at `offset` holds the noted records, each
// whole or cut short by a kill (the write got there), and puts right those
// cut short (zero bytes included), a piece at a time: no copy of them is
// kept. With `skipHeld`, one whose key the list holds elsewhere now (a door
// or tarnwickctl added it since) is left as it is: written, it would list
// the key twice.
platform::Result<ListMerger::Mended> ListMerger::MendRange(platform::File& file, std::uint64_t offset,
                                                           const NotedRecords& noted, bool skipHeld) {
  Mended outcome;
  const std::size_t n = noted.count();
  TW_ASSIGN_OR_RETURN(const std::uint64_t length, file.Length());
  if (offset + n * ListEntry::kSize > length) return outcome;
  KeySet& keys = state_->packetKeys;
  if (skipHeld) keys.Clear();
  std::vector<std::uint32_t> torn;      // in the range, from 0
  std::vector<std::uint32_t> keyOfTorn; // each one's number in keys
  platform::ChunkBuffer oursBuffer;
  platform::ChunkBuffer foundBuffer;
  bool ours = true;
  for (std::size_t first = 0; first < n; first += kPieceRecords) {
    const std::size_t count = std::min(kPieceRecords, n - first);
    const std::span<std::uint8_t> mine = oursBuffer.Sized(count * ListEntry::kSize);
    const std::span<std::uint8_t> found = foundBuffer.Sized(count * ListEntry::kSize);
    TW_RETURN_IF_ERROR(noted.Read(first, mine));
    TW_ASSIGN_OR_RETURN(const std::size_t got, file.ReadAt(offset + first * ListEntry::kSize, found));
    if (got < found.size()) return outcome;  // cut short meanwhile: not ours, nothing mended
    for (std::size_t r = 0; r < count; ++r) {
      const auto record = std::span<const std::uint8_t>(mine).subspan(r * ListEntry::kSize, ListEntry::kSize);
      const auto there = std::span<const std::uint8_t>(found).subspan(r * ListEntry::kSize, ListEntry::kSize);
      if (std::equal(record.begin(), record.end(), there.begin())) continue;
      if (!IsTornRecord(there, record)) {
        ours = false;
        continue;
      }
      torn.push_back(static_cast<std::uint32_t>(first + r));
      if (skipHeld) {
        const ComparedKey key = RecordKey(mine, r);
        keyOfTorn.push_back(static_cast<std::uint32_t>(keys.InsertNumbered(key.view(), KeyHash(key)).first));
      }
    }
  }
  outcome.ours = ours;
  if (torn.empty() || offset % ListEntry::kSize != 0) {
    if (skipHeld) keys.Clear();
    return outcome;
  }
  std::vector<bool> keyHeld;
  if (skipHeld) {
    keyHeld.assign(keys.size(), false);
    // The list before the range and behind it.
    TW_RETURN_IF_ERROR(MarkHeld(file, 0, offset, keys, keyHeld, false).status());
    TW_RETURN_IF_ERROR(
        MarkHeld(file, (offset + n * ListEntry::kSize) / ListEntry::kSize, length, keys, keyHeld, false).status());
    keys.Clear();
  }
  std::array<std::uint8_t, ListEntry::kSize> record{};
  for (std::size_t t = 0; t < torn.size(); ++t) {
    if (skipHeld && keyHeld[keyOfTorn[t]]) continue;
    TW_RETURN_IF_ERROR(noted.Read(torn[t], record));
    TW_RETURN_IF_ERROR(file.WriteAt(offset + std::uint64_t{torn[t]} * ListEntry::kSize, record));
    ++outcome.mended;
  }
  return outcome;
}

platform::Status ListMerger::MendLastReservation() {
  State& index = *state_;
  if (index.reservationMended) return platform::Status::Ok();
  index.reservationMended = true;
  TW_ASSIGN_OR_RETURN(const std::optional<NoteOfReservation> note, ReadLastNote());
  if (!note) return platform::Status::Ok();
  index.reservationHeld = true;
  // Numbered records come from their packet; one that is not the packet
  // noted any more was merged and deleted, after the flush of the list.
  std::unique_ptr<platform::File> packet;
  if (note->numbered()) {
    TW_ASSIGN_OR_RETURN(packet, OpenNotedPacket(*note));
    if (packet == nullptr) return NoteDone();
  }
  // Another file under a name now (restored from a copy after a power cut,
  // packed by the door) is looked at all the same: only records that are
  // ours cut short, or zero bytes, are written over. Each file mended is
  // flushed before the note goes.
  // A queue part done with: the queue may have been taken since (an
  // outbound run sent the records), so it is not looked at again.
  bool queued = note->queueDone;
  if (note->queueOffset != NoteOfReservation::kNowhere && !note->queueDone) {
    TW_ASSIGN_OR_RETURN(queued, MendNotedFile(kQueueFileName, *note, packet.get(), ListFile::kQueue));
  }
  bool listed = false;
  if (note->listOffset != NoteOfReservation::kNowhere) {
    TW_ASSIGN_OR_RETURN(listed, MendNotedFile(kListFileName, *note, packet.get(), ListFile::kList));
  }
  if (packet != nullptr) TW_RETURN_IF_ERROR(packet->Close());
  if (note->numbered() && queued && !note->queueNumbers.empty() && !listed) return KeepQueuedAlready(*note);
  return NoteDone();
}

// The note the last run left, kept open; nothing when there is none, or
// what is there is no note (its header zeroed: done with).
platform::Result<std::optional<NoteOfReservation>> ListMerger::ReadLastNote() {
  State& index = *state_;
  const std::string notePath = platform::JoinDosPath(workDir_, kReservationFileName);
  TW_ASSIGN_OR_RETURN(bool present, fs_.Exists(notePath));
  if (!present) return std::optional<NoteOfReservation>();
  TW_ASSIGN_OR_RETURN(index.reservation,
                      fs_.Open(notePath, platform::Sharing::kCompatibility, platform::Creation::kMustExist));
  TW_ASSIGN_OR_RETURN(std::uint64_t noteLength, index.reservation->Length());
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(noteLength));
  TW_ASSIGN_OR_RETURN(std::size_t got, index.reservation->ReadAt(0, bytes));
  bytes.resize(got);
  return NoteOfReservation::Decode(bytes);
}

// The packet the note names, when it is still that packet (its length and
// the hash of its bytes); nothing otherwise.
platform::Result<std::unique_ptr<platform::File>> ListMerger::OpenNotedPacket(const NoteOfReservation& note) {
  platform::Result<std::unique_ptr<platform::File>> opened =
      fs_.Open(note.packetPath, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  if (!opened.ok() && !opened.status().IsNotFound()) return opened.status();
  if (!opened.ok()) return std::unique_ptr<platform::File>();
  std::unique_ptr<platform::File> packet = std::move(*opened);
  TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> hash, HashOfPacket(*packet, note));
  if (!hash.has_value() || *hash != note.packetHash) {
    TW_RETURN_IF_ERROR(packet->Close());
    return std::unique_ptr<platform::File>();
  }
  return packet;
}

// The noted range of one file put right and flushed: true when the range
// holds our records (the write got there). A file not there is left alone.
// The list's records whose keys it now holds elsewhere stay as they are.
platform::Result<bool> ListMerger::MendNotedFile(const char* name, const NoteOfReservation& note,
                                                 platform::File* packet, ListFile which) {
  const std::string path = platform::JoinDosPath(listDir_, name);
  TW_ASSIGN_OR_RETURN(bool there, fs_.Exists(path));
  if (!there) return false;
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file,
                      fs_.Open(path, platform::Sharing::kDenyNone, platform::Creation::kMustExist));
  const bool queue = which == ListFile::kQueue;
  const std::vector<std::uint32_t>& numbers = queue ? note.queueNumbers : note.numbers;
  const std::uint64_t offset = queue ? note.queueOffset : note.listOffset;
  const NotedRecords noted(note, packet, numbers);
  TW_ASSIGN_OR_RETURN(const Mended mended, MendRange(*file, offset, noted, !queue));
  if (mended.mended > 0) TW_RETURN_IF_ERROR(file->Sync());
  TW_RETURN_IF_ERROR(file->Close());
  return mended.ours;
}

// Killed after the queue's write, before the list's: the packet's next
// merge lists these without queueing them again. The note stays until
// then, for a run that does not get to the packet (NoteDone writes it back
// over the note of another packet's merge).
platform::Status ListMerger::KeepQueuedAlready(const NoteOfReservation& note) {
  State& index = *state_;
  index.queuedAlreadyPacket = note.packetPath;
  index.queuedAlreadyHash = note.packetHash;
  index.queuedAlready = note.queueNumbers;
  NoteOfReservation done = note;
  done.queueDone = true;
  index.queuedAlreadyNote = done.Encode();
  if (!note.queueDone) {
    TW_RETURN_IF_ERROR(index.reservation->WriteAt(0, index.queuedAlreadyNote));
    TW_RETURN_IF_ERROR(index.reservation->Sync());
  }
  index.queuedAlreadyOnDisk = true;
  return platform::Status::Ok();
}

}  // namespace tarnwick::listdata
