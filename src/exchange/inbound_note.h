// TARNWICK.CHK: the received packets an inbound run keeps because of the
// list door, in the module directory. A packet is kept, and noted here,
// when the door held VELDRIS.DAT (or VELDRIS.IBT at the co-ordinator) open:
//
// - left unmerged: the note says when a run first left it. Once it has
//   waited kHeldPacketWait (a caller's session) it is merged beside the
//   door with the lock-free rules, so that a door that never closes the
//   file does not make packets pile up.
// - merged beside a holder (or where no lease can be had at all): the note
//   says where each record went and what it is. A later run, at least
//   kStaleFragment later, reads them back under a write lease (nobody holds
//   the file, so no write of the door is still to come) and appends again
//   any the door wrote over; where the file stays held kReadBackWait after
//   the merge, or no lease can be had, it reads them back without one.
//   Only then does the packet go.
//
// The note is written whole under a working name and renamed over the old
// one; an entry whose packet is gone, or is another file now, is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/received_packet.h"
#include "exchange/run_context.h"
#include "listdata/merge.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::exchange {

inline constexpr char kInboundNoteFileName[] = "TARNWICK.CHK";
inline constexpr char kInboundNoteWorkingName[] = "TARNWICK.CHW";

inline constexpr std::chrono::hours kHeldPacketWait{1};
inline constexpr std::chrono::hours kReadBackWait{1};

struct PacketNote {
  std::string name;            // as the listing names it
  platform::FileStamp stamp;   // the packet as it was when noted
  std::int64_t firstLeft = 0;  // when a run first left it for a holder
  std::int64_t mergedAt = 0;   // when merged beside a holder; 0: not yet
  // Read back without a lease once already (the file stayed held): the next
  // look does the same, without waiting kReadBackWait again.
  bool heldLong = false;
  std::vector<listdata::NotedRecord> records;
};

// Encodes and decodes the note's bytes, one entry after another, each a
// header and its records. A note cut short or garbled gives the entries
// before the damage (a packet not noted is merged again, its entries then
// counted as duplicates: nothing is lost).
//
// | offset | width | field | content |
// |---|---|---|---|
// | 0 | 13 | `name` | the packet's name, NUL-padded |
// | 13 | 8 | `records` | the count of noted records behind, little-endian |
// | 21 | 8 | `stamp.identity.device` | the packet's device (Find: the entry is its file's only) |
// | 29 | 8 | `stamp.identity.inode` | its inode |
// | 37 | 8 | `stamp.length` | its length |
// | 45 | 8 | `stamp.modifiedNanoseconds` | its modification time |
// | 53 | 8 | `firstLeft` | when a run first left it (nanoseconds since the epoch) |
// | 61 | 8 | `mergedAt` | when merged beside a holder (0: not yet) |
// | 69 | 1 | `heldLong` | 1: read back without a lease once already |
// | 70 | 475 each | record | 0 1 file (ListFile), 1 8 device, 9 8 inode, 17 8 offset, 25 450 the record |
//
// A record's device and inode tell CheckBack whether the file is still the
// one written.
std::vector<std::uint8_t> EncodePacketNotes(const std::vector<PacketNote>& notes);
std::vector<PacketNote> DecodePacketNotes(std::span<const std::uint8_t> bytes);

class InboundNote {
 public:
  InboundNote(platform::FileSystem& fs, std::string moduleDir, std::string inboundDir)
      : fs_(fs), moduleDir_(std::move(moduleDir)), inboundDir_(std::move(inboundDir)) {}

  // Reads the note; entries whose packet is no longer in the inbound
  // directory are dropped.
  platform::Status Load();
  // The entry of the packet `name` while it is still the file of `stamp`.
  const PacketNote* Find(std::string_view name, const platform::FileStamp& stamp) const;
  // Puts the entry (replacing one of its name), or takes it out; saved at once.
  platform::Status Put(PacketNote note);
  platform::Status Remove(std::string_view name);
  const std::string& inboundDir() const { return inboundDir_; }
  const std::vector<PacketNote>& entries() const { return notes_; }

 private:
  platform::Status Save();

  platform::FileSystem& fs_;
  std::string moduleDir_;
  std::string inboundDir_;
  std::vector<PacketNote> notes_;
};

// What the merge of one received packet came to.
struct PacketMerge {
  std::int32_t added = 0;       // entries added (or records appended again)
  std::int32_t duplicates = 0;  // entries found in the list already
  bool left = false;            // the packet stays for a later run
};

// Merges the entries of a received packet that is ready (its merge chunk by
// chunk, `onChunk` told the duplicates so far after each), or, for one an
// earlier run merged beside a holder, reads its records back; flushes what
// was written, and says whether the packet may go. The note is kept up to
// date; the caller retires the packet or logs that it is left.
platform::Result<PacketMerge> MergeReceivedPacket(platform::FileSystem& fs, listdata::ListMerger& merger,
                                                  InboundNote& note, std::string_view name, ReceivedPacket& received,
                                                  bool alsoQueue, const std::function<void(double)>& onCount,
                                                  const std::function<void(std::int32_t)>& onChunk);

// At the co-ordinator, before VELDRIS.IBT is taken: the queue's records of
// packets merged beside a holder are read back, by the read-back's rules,
// and those a door wrote over appended again. A door's PUT from a length it
// took before the merge may have landed on one, and once the queue is taken
// no later read-back can tell (it finds another file, and the packet's keys
// all in the list). Each entry then keeps its list records only, so nothing
// is appended or queued twice. A merge a few seconds ago is waited for (a
// door's write in flight then may still land). False when one cannot be
// read back yet (the queue held, and not for long): the queue is then left
// for a later run.
platform::Result<bool> ReadBackQueuedRecords(platform::FileSystem& fs, listdata::ListMerger& merger, InboundNote& note);

}  // namespace tarnwick::exchange
