// What a ListMerger keeps between merges, shared by the files of its parts:
// the chunk merge (merge.cc), the whole packet's merge (packet_merge.cc),
// the note of reservations (reservation.cc) and the read-back (read_back.cc).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "listdata/key_set.h"
#include "listdata/list_append.h"
#include "listdata/list_entry.h"
#include "listdata/merge.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::listdata {

// A file the merger keeps open between merges (an open by name costs far
// more than a merge), VELDRIS.DAT or VELDRIS.IBT, and what this run did to it.
struct KeptFile {
  std::unique_ptr<platform::File> file;
  bool written = false;  // since its last flush
  bool flushed = false;  // flushed by the merge after its last write (the queue)
  bool created = false;  // by this run: the name, not only the data, must reach the disk
  // What was appended since the last Flush, to be read back before it.
  AppendedRecords appended{ListEntry::kSize};

  void Wrote() {
    written = true;
    flushed = false;
  }
};

// What a look at a kept file under its name found.
struct NameLook {
  std::uint64_t length = 0;
  bool reopened = false;  // opened (again): it was not open, or its name leads elsewhere now
};

// The length of a kept file. When it is not open yet, or its name now leads
// to no file or to another one, it is opened (again) by its DOS path,
// shared and created when missing (`created` then set). What was written to
// the file given up is made durable first; what was appended to it is read
// back no more.
platform::Result<NameLook> LookUnderName(platform::FileSystem& fs, const std::string& dosPath, KeptFile& kept);

struct ListMerger::State {
  bool valid = false;
  platform::FileIdentity identity;
  std::uint64_t indexedRecords = 0;  // records 1..indexedRecords are in `keys`
  KeySet keys;                       // every key of the list
  KeptFile list;
  KeptFile queue;
  bool queueAsked = false;  // a merge with alsoQueue since the last Flush
  // The chunk being merged: its added records, the keys of all its records.
  std::vector<std::uint8_t> added;
  std::vector<ComparedKey> chunkKeys;
  std::vector<std::uint64_t> chunkHashes;
  std::uint64_t unstartedBytes = 0;  // appended to the list since its writeback was last started
  bool endUnsettled = false;         // a young part record was waited for in vain this run
  bool allStored = true;             // as the last Flush found
  // Whether this packet's merges may write beside a program holding the file.
  bool besideAllowed = false;
  std::vector<NotedRecord> beside;  // written beside a holder since BeginPacket
  // The note of reservations, kept open once written; whether it holds one.
  std::unique_ptr<platform::File> reservation;
  bool reservationHeld = false;
  bool reservationCreated = false;  // its name not yet made durable
  bool reservationMended = false;   // the last run's note looked at
  // A whole packet's merge: the keys of the packet (never the list's).
  KeySet packetKeys;
  // A packet's records a killed run queued and did not list (the mend made
  // them whole in the queue): its next merge lists them without queueing.
  std::string queuedAlreadyPacket;  // its DOS path
  std::uint64_t queuedAlreadyHash = 0;
  std::vector<std::uint32_t> queuedAlready;
  // That note as it stands on the disk; false once another note was written
  // over it: it is written back when that one is done with, so that a run
  // that does not get to the packet, or the merge of another packet, does
  // not lose it.
  std::vector<std::uint8_t> queuedAlreadyNote;
  bool queuedAlreadyOnDisk = false;
  // The chunk merge of the packet that note names, after its whole merge
  // gave way to it (kByChunks): the number in the packet of the next
  // chunk's first record. Those queued already are listed only.
  std::optional<std::uint64_t> chunkOfQueuedAlready;
  // The chunk's added records that go to the queue, where some of `added`
  // are queued already.
  std::vector<std::uint8_t> addedToQueue;
  // The packet records written this packet, read back by number at Flush.
  struct WrittenRange {
    platform::File* packet = nullptr;
    std::uint64_t entries = 0;
    std::vector<std::uint32_t> numbers;
    std::vector<std::uint64_t> hashes;  // PacketHash of each record as written
    std::vector<bool> moved;            // found not as written, and appended again
    std::uint64_t from = 0;
  };
  std::optional<WrittenRange> listRange;
  std::optional<WrittenRange> queueRange;

  KeptFile& Kept(ListFile which) { return which == ListFile::kQueue ? queue : list; }
};

// The list's write lease, taken before the queue's write and held to the
// list's: given up on every way out (the list's append gives it up itself).
struct ListMerger::ListLease {
  platform::File* list = nullptr;
  ~ListLease() {
    if (list != nullptr) (void)list->ReleaseLease();
  }
};

// Records read or written in one go: the 512 KiB the packet is read in.
inline constexpr std::size_t kPieceRecords = 512 * 1024 / ListEntry::kSize;

// Marks in `held` the keys of `keys` (by their numbers) that the records
// of `list` from record `first` on hold, up to `length` (reading on to the
// end as the file grows, with `followGrowth`). Gives the whole records read
// and the length last looked at.
struct ListRead {
  std::uint64_t wholeRecords = 0;
  std::uint64_t length = 0;
};
platform::Result<ListRead> MarkHeld(platform::File& list, std::uint64_t first, std::uint64_t length, const KeySet& keys,
                                    std::vector<bool>& held, bool followGrowth);

// The records numbered `numbers` (ascending, from 0) of the `entries`
// entries of `packet`, each with its wordE cleared as an added entry's is,
// written one after another from `offset` of `to`, a piece at a time.
// The hash of each record written goes into `hashes` (when given).
platform::Status CopyPacketRecords(platform::File& packet, std::uint64_t entries,
                                   std::span<const std::uint32_t> numbers, platform::File& to, std::uint64_t offset,
                                   std::vector<std::uint64_t>* hashes = nullptr);

}  // namespace tarnwick::listdata
