// Merging received entries into VELDRIS.DAT without duplicates.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "listdata/list_append.h"
#include "listdata/list_entry.h"
#include "listdata/reservation_note.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::listdata {

// kListBusy: nothing was written; VELDRIS.DAT (or VELDRIS.IBT) is held open
// by another program (the list door: its write lease is refused), or ends
// in a part record that the door may still be writing, so the packet is
// left for the next run (see list_append.h).
enum class MergeOutcome { kDuplicate, kAdded, kListBusy };

struct NoteOfReservation;
struct PacketPlan;

// Which of the two files a record went to.
enum class ListFile : std::uint8_t { kList = 0, kQueue = 1 };

// A record this run wrote while another program held the file (or where no
// lease can be had): where it went and what it is, so that a later run can
// read it back once the writer is gone.
struct NotedRecord {
  ListFile file = ListFile::kList;
  platform::FileIdentity identity;
  std::uint64_t offset = 0;
  std::array<std::uint8_t, ListEntry::kSize> bytes{};
};

// What a look back at noted records found (ListMerger::CheckBack).
enum class CheckOutcome {
  kInPlace,   // every record is in place, or was written again under a lease
  kHeld,      // a file is held by another program: look again in a later run
  kReplaced,  // a file is another one now (the door packed the list): merge
              // the packet again
  kBeside,    // records were written again without a lease: note them again
};

// One merger lives for a run. It keeps an index of the keys of VELDRIS.DAT
// (never whole records: listdata/key_set.h) and keeps VELDRIS.DAT (and
// VELDRIS.IBT once queued to) open between merges. Before each merge of a
// chunk it looks at the file again, so that records the list door appended
// since are seen; a file that shrank, or another file under the name
// (deleted, renamed away, replaced), is opened again and indexed afresh.
// Each outcome is what a scan of the whole file from record 1 would give.
class ListMerger {
 public:
  // `listDir` as configured (trailing blanks allowed); `workDir` holds the
  // note of a write into reserved space (the list directory when empty).
  ListMerger(platform::FileSystem& fs, std::string listDir, std::string workDir = {});
  ~ListMerger();
  ListMerger(const ListMerger&) = delete;
  ListMerger& operator=(const ListMerger&) = delete;

  // Merges a chunk of received entries, `records` being whole 450-byte
  // records as a packet stores them, and sets `outcomes` to one outcome per
  // record. The list is looked at once for the chunk; each outcome is what a
  // scan of the list from record 1 would give, the list taken as it stood
  // when the chunk began plus the entries this chunk added before it (so a
  // key twice in the chunk is added once). The added entries (wordE 0) go
  // to the list in one write; with `alsoQueue` they go to VELDRIS.IBT first,
  // in one write that is flushed before the list is written, so that the
  // disk never holds an entry in the list that is not queued. `onCount`,
  // when given, is called once with the record count that a merge of one
  // entry at a time would have shown for the chunk's last entry.
  platform::Status MergeChunk(std::span<const std::uint8_t> records, bool alsoQueue,
                              std::vector<MergeOutcome>& outcomes,
                              const std::function<void(double)>& onCount = nullptr);

  // Merges the `entries` entries of a received `packet` (at `packetPath`,
  // a DOS path) in one go: decided first, the packet's keys against one read
  // of the list, then the added ones (wordE 0) written in one reserved
  // write under the list's write lease (with `alsoQueue`, to VELDRIS.IBT
  // first, flushed, under its lease too), copied from the packet a piece at
  // a time. Each outcome is what a scan of the list from record 1 would
  // give, the list as it stood at the write plus the packet's entries
  // before. kBusy: nothing written (a holder, a young part record at the
  // end): the packet waits. kByChunks: nothing written; the packet is to be
  // merged by MergeChunk (written beside a holder, where BeginPacket allows
  // it, or where no lease can be had, or the list was packed meanwhile).
  // `onCount` as for MergeChunk, once. Call Flush after it. After kByChunks
  // the MergeChunk calls that follow, up to the next BeginPacket or
  // MergePacket, are taken for this packet's entries in order from its
  // first: those a killed run queued without listing them are listed only.
  enum class PacketHow { kDone, kBusy, kByChunks };
  struct PacketResult {
    PacketHow how = PacketHow::kDone;
    std::uint64_t added = 0;
    std::uint64_t duplicates = 0;
  };
  platform::Result<PacketResult> MergePacket(platform::File& packet, std::uint64_t entries,
                                             const std::string& packetPath, bool alsoQueue,
                                             const std::function<void(double)>& onCount = nullptr);

  // Makes VELDRIS.DAT durable (fsync) and, after merges with alsoQueue,
  // VELDRIS.IBT first, whether or not this run wrote to them: an earlier run
  // stopped on the same packet may have written its entries unflushed. Call
  // before deleting a merged packet. Every record appended since the last
  // Flush is read back first, and again after the flush; one that a door's
  // write landed on is appended again (and flushed).
  platform::Status Flush();

  // Whether the last Flush found every record appended since the one before
  // in place. False when one had to be appended again and the list ended in
  // a part record that did not settle: the packet then stays.
  bool AllStored() const;

  // Puts right what a run killed inside a write into reserved space left
  // (records of zero bytes, or ours cut short), once a run: before the
  // first merge, or at the start of a run that may have nothing to merge.
  platform::Status MendLastReservation();

  // From now on (until the next call), whether the merges may write while
  // another program holds the file open: false, the default, leaves such a
  // packet for a later run (kListBusy); true writes with the lock-free rules
  // (list_append.h), for a packet that has waited long enough. Where no
  // lease can be had at all, the lock-free rules hold either way. Forgets
  // the records written beside a holder so far.
  void BeginPacket(bool besideAHolder);

  // The records written since BeginPacket while another program held the
  // file, or where no lease can be had, where they stand after the last
  // Flush: a later run reads them back (CheckBack).
  const std::vector<NotedRecord>& WrittenBeside() const;

  // Reads `records` back: under a write lease, where one is granted (nobody
  // holds the file, so no write of another program is in flight), and those
  // not as written are appended again under it; without one where none can
  // be had, or where `evenIfHeld` and the file is held, those not as written
  // appended again with the lock-free rules (WrittenBeside then names them).
  // Call Flush after it, as after a merge.
  struct CheckResult {
    CheckOutcome outcome = CheckOutcome::kInPlace;
    std::uint64_t appendedAgain = 0;
  };
  platform::Result<CheckResult> CheckBack(std::span<const NotedRecord> records, bool evenIfHeld);

  // Closes the files kept open (the destructor does so without reporting).
  platform::Status Close();

 private:
  struct State;
  // The list as the chunk is decided against: its length at the look, and
  // its whole records, all of them in the key set.
  struct ListLook {
    std::uint64_t length = 0;
    std::uint64_t wholeRecords = 0;
  };
  platform::Result<ListLook> TakeInTheList(std::size_t room);
  // Decides each of the chunk's `records` against the key set (their keys
  // and hashes in the state), the chunk's own added keys included, and
  // gathers the added ones. Gives the count to show.
  double DecideChunk(std::span<const std::uint8_t> records, const ListLook& look, std::vector<MergeOutcome>& outcomes);
  // The chunk's added records the queue gets, and the chunk's `count`
  // records done with, in the chunk merge of a packet a killed run queued
  // in part without listing it (chunkOfQueuedAlready).
  std::span<const std::uint8_t> ToQueue(const std::vector<MergeOutcome>& outcomes);
  void ChunkOfQueuedAlreadyDone(std::size_t count);
  // Where a chunk's added records went: from `first` on, one after another
  // from a record boundary when `inStep`; otherwise scattered (a door's
  // record came between them, or one went over a part record), and the
  // tail is read afresh by the next chunk.
  struct Placement {
    std::uint64_t first = 0;
    bool inStep = true;
  };
  // The chunk's added records, `added`, appended: to VELDRIS.IBT (flushed)
  // first with `alsoQueue`, then to VELDRIS.DAT. Gives where they went in
  // VELDRIS.DAT; nothing when a part record at the end did not settle
  // (nothing written to the list then).
  // `toQueue`: those of `added` the queue gets (all of them but for the
  // records queued already).
  platform::Result<std::optional<Placement>> AppendAdded(std::span<const std::uint8_t> added,
                                                         std::span<const std::uint8_t> toQueue, bool alsoQueue);
  // The list's write lease while the queue and then the list are written.
  struct ListLease;
  // How the queue took the chunk's added records: whether the list is to
  // get them too, and where they went in the queue when in one piece.
  struct Queued {
    bool listNext = false;
    std::optional<std::uint64_t> at;
  };
  // Appends `added` to VELDRIS.IBT, reads them back and flushes them, once
  // the end of the list has settled and its lease is held (in `lease`).
  platform::Result<Queued> QueueAdded(std::span<const std::uint8_t> added, ListLease& lease);
  // Appends `added` to one file: in one write while nobody else has the
  // file open, else one record at a time. Every record written goes into
  // `appended`; `earlier` holds those of the chunks before.
  // `leaseHeld`: the caller holds the file's write lease already.
  platform::Result<std::optional<Placement>> AppendChunk(ListFile which, platform::File& file,
                                                         std::span<const std::uint8_t> added,
                                                         const AppendedRecords& earlier, AppendedRecords& appended,
                                                         bool leaseHeld = false);
  platform::Result<std::optional<Placement>> AppendEach(platform::File& file, std::span<const std::uint8_t> added,
                                                        const AppendedRecords& earlier, AppendedRecords& appended);
  // CheckBack's appending again of the records not in place; false when a
  // part record at the end did not settle.
  // `leaseHeld`: the file's write lease is held already (and given up).
  platform::Result<bool> WriteAgain(ListFile which, std::span<const std::uint8_t> again, bool evenIfHeld,
                                    bool leaseHeld);

  // Flush's steps: every record appended since the last Flush read back
  // (those not in place appended again: true then), and the files flushed.
  // `withRanges`: a whole packet's records too (after the flush only).
  platform::Result<bool> ConfirmAppended(bool withRanges);
  platform::Status SyncKept();

  // The note of reservations (reservation.cc): written and flushed; zeroed
  // once its write is flushed; a range put right from it.
  platform::Status WriteNote(const NoteOfReservation& note);
  // MergePacket's steps (packet_merge.cc), on the packet's plan: its keys
  // taken in, the list's marked, the note written before any lease, then
  // tries under the leases until one writes, or the packet waits or goes to
  // the chunk merge.
  enum class LeasedStep { kWritten, kBusy, kByChunks, kLookAgain };
  platform::Status TakeInThePacket(platform::File& packet, PacketPlan& plan);
  platform::Status MarkWhatTheListHolds(PacketPlan& plan);
  platform::Status NoteBeforeTheLease(PacketPlan& plan);
  platform::Result<LeasedStep> WriteUnderTheLeases(platform::File& packet, PacketPlan& plan);
  LeasedStep RefusedStep(platform::LeaseAnswer answer) const;
  platform::Status DecideTheTail(PacketPlan& plan, std::uint64_t listLength, std::uint64_t listFrom,
                                 std::uint64_t queueFrom);
  platform::Status QueueThePacket(platform::File& packet, PacketPlan& plan, std::uint64_t queueFrom);
  platform::Status ListThePacket(platform::File& packet, PacketPlan& plan, std::uint64_t listFrom);
  platform::Status NoteDone();
  // MendLastReservation's steps.
  platform::Result<std::optional<NoteOfReservation>> ReadLastNote();
  platform::Result<std::unique_ptr<platform::File>> OpenNotedPacket(const NoteOfReservation& note);
  platform::Result<bool> MendNotedFile(const char* name, const NoteOfReservation& note, platform::File* packet,
                                       ListFile which);
  platform::Status KeepQueuedAlready(const NoteOfReservation& note);
  class NotedRecords;
  struct Mended {
    bool ours = false;         // the range holds the noted records, whole or cut short
    std::uint64_t mended = 0;  // records put right
  };
  platform::Result<Mended> MendRange(platform::File& file, std::uint64_t offset, const NotedRecords& noted,
                                     bool skipHeld);
  // A whole packet's records read back by number (packet_merge.cc): true
  // when some were appended again.
  platform::Result<bool> ConfirmRange(ListFile which);
  // Reserves `size` bytes at `from` of `file` and copies the packet's
  // records `numbers` into them.
  platform::Status ReservedWrite(platform::File& packet, std::uint64_t entries, std::span<const std::uint32_t> numbers,
                                 platform::File& file, std::uint64_t from, std::uint64_t size,
                                 std::vector<std::uint64_t>& hashes);
  // Writes the note of a reservation of the chunk merge (the records in it).
  platform::Status NoteReservation(ListFile which, platform::File& file, std::uint64_t offset,
                                   std::span<const std::uint8_t> records);
  // Takes the records just queued at `offset` back off the end of the queue
  // while they are still its end and nobody holds it.
  platform::Status TakeBackQueued(std::uint64_t offset, std::uint64_t size);
  // Keeps the positions of the records written beside in step with the
  // records a read-back wrote again.
  void FollowMoves(ListFile which, const AppendedRecords::Confirmation& confirmation);

  platform::FileSystem& fs_;
  std::string listDir_;
  std::string workDir_;
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick::listdata
