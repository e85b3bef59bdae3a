// How an outbound run takes the entries waiting in VELDRIS.IBT without losing
// any that the list door appends meanwhile, through whatever handle.
//
// The run copies the whole records of VELDRIS.IBT that no earlier run took
// into a working file of its own in the list directory (TARNWICK.IBT), so
// that every node of one run gets the same entries, and remembers beside it,
// in TARNWICK.IBS, which file (device, inode) it took them from and how many
// bytes of it. VELDRIS.IBT itself is deleted only under a write lease, which
// Linux grants only while no other process has the file open (the door's
// open waits the moment the lease is held), and only once all of it was
// taken; where the lease is refused (the door holds the file open) or cannot
// be had (another owner, a network file system), the file stays and the next
// run takes only what follows what was taken. The working file is deleted
// only when the files that now hold its entries are flushed; a working file
// left by an interrupted run is taken first, so its entries go out again
// (the receivers count them as duplicates). TARNWICK.IBN holds records that
// reached a working file after they were copied, for the next run.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/run_context.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "transport/netmail_writer.h"

namespace tarnwick::exchange {

inline constexpr char kTakenOverFileName[] = "TARNWICK.IBT";
inline constexpr char kCarriedOverFileName[] = "TARNWICK.IBN";
inline constexpr char kTakenMarkFileName[] = "TARNWICK.IBS";
inline constexpr char kTakenMarkWorkingName[] = "TARNWICK.IBW";
// VELDRIS.IBT once all of it was taken, renamed rather than deleted: a door
// whose open waited for the lease writes into this file, which stays on the
// disk until a run has taken that too, whatever befalls the run meanwhile.
inline constexpr char kQueueAsideFileName[] = "TARNWICK.IBQ";

// What the queue's steps use: the file system and the list directory
// (item C, as the run takes it), where every file of the queue lies. A
// run's context gives them (the conversion is meant: the steps take no
// more of the run than this).
struct QueueSite {
  QueueSite(platform::FileSystem& fileSystem, std::string_view listDirectory)
      : fs(fileSystem), listDir(listDirectory) {}
  QueueSite(const exchange::RunContext& context)  // NOLINT(google-explicit-constructor)
      : fs(context.fs), listDir(context.settings.paths.listDir) {}
  platform::FileSystem& fs;
  std::string listDir;
};

// TARNWICK.IBS: how much of which VELDRIS.IBT an earlier run took.
//
// | offset | width | field | content |
// |---|---|---|---|
// | 0 | 8 | `device` | the file's device, little-endian |
// | 8 | 8 | `inode` | its inode |
// | 16 | 8 | `takenBytes` | bytes from its start that were taken (whole records) |
// | 24 | 8 | `check` | a hash of its first and of its last taken record, so that a new file that got the inode of a
// deleted one is not taken for it |
struct TakenMark {
  static constexpr std::size_t kSize = 32;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t takenBytes = 0;
  std::uint64_t check = 0;

  std::array<std::uint8_t, kSize> Encode() const;
  static TakenMark Decode(const std::array<std::uint8_t, kSize>& bytes);
};

// How many bytes from the start of the queue file at `queuePath`
// (VELDRIS.IBT, or TARNWICK.IBQ it was set aside to) an earlier run took, as
// TARNWICK.IBS in `listDir` tells: what the mark says when it names this
// very file (device, inode), its taken bytes are whole records the file
// still holds, and its check value is that of their first and last record;
// else 0 (and 0 without the file). The one rule the runs and tarnwickctl
// status count by; it only reads.
platform::Result<std::uint64_t> QueueBytesTaken(platform::FileSystem& fs, std::string_view listDir,
                                                const std::string& queuePath);

// TARNWICK.IBP: how far a co-ordinator's run that stopped (a full disk, a
// failed step) got, so that the next one resumes there: the nodes already
// sent the first records of TARNWICK.IBT are not sent them again, those
// sent least go first, and the category packets, which a stop in the entry
// phase would keep from ever going, take their turn. Written whole under
// the working name TARNWICK.IBW and renamed over, as TARNWICK.IBS is.
//
// | offset | width | field | content |
// |---|---|---|---|
// | 0 | 8 | `device` | TARNWICK.IBT's device, little-endian (0: names no file) |
// | 8 | 8 | `inode` | its inode |
// | 16 | 2 | `categoriesFirst` | 1: the last run stopped in its entry phase; the category phase goes first |
// | 18 | 2 | `categoryStart` | where in the node table (other nodes, from 0) the category phase starts |
// | 20 | 4 | `nodes` | the count of node records behind |
// | 24 | 16 each | node record | zone, net, node (2 bytes each), 2 zero bytes, the count of TARNWICK.IBT's first
// records it was sent (8) |
inline constexpr char kProgressFileName[] = "TARNWICK.IBP";
struct SendProgress {
  struct Served {
    std::int16_t zone = 0;
    std::int16_t net = 0;
    std::int16_t node = 0;
    std::uint64_t records = 0;
  };
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool categoriesFirst = false;
  std::uint16_t categoryStart = 0;
  std::vector<Served> served;

  std::vector<std::uint8_t> Encode() const;
  // Nothing (an empty progress) from bytes that are not a whole record.
  static SendProgress Decode(std::span<const std::uint8_t> bytes);
};

// TARNWICK.IBP as it is (empty when there is none).
platform::Result<SendProgress> ReadSendProgress(const QueueSite& site);
// Puts `progress` in place whole and flushed, its name too.
platform::Status WriteSendProgress(const QueueSite& site, const SendProgress& progress);
// Deletes TARNWICK.IBP, the deletion flushed (before TARNWICK.IBT goes, so
// that it can never be taken for a later TARNWICK.IBT's).
platform::Status DeleteSendProgress(const QueueSite& site);
// The identity of TARNWICK.IBT, (0, 0) when there is none.
platform::Result<platform::FileIdentity> TakenOverIdentity(const QueueSite& site);

// Whether anything waits to be sent: a whole record in VELDRIS.IBT or in a
// working file of an earlier run, or, with `countStaging`, in TARNWICK.TMP.
platform::Result<bool> EntriesWaiting(const QueueSite& site, bool countStaging);

// Gathers every waiting entry in TARNWICK.IBT: first what an earlier run left,
// then VELDRIS.IBT when it holds a whole record. Returns the record count of
// TARNWICK.IBT, with its fraction (0 when there is none).
platform::Result<double> TakeOverQueue(const QueueSite& site);

// Writes the whole records of TARNWICK.IBT into `target` from record
// `firstPosition` (from 1) on, until its length stays the same, and flushes
// `target` (with Flush::kByCaller the caller does). Returns how many records
// were copied (0 without TARNWICK.IBT).
platform::Result<std::uint64_t> CopyTakenOver(const QueueSite& site, platform::File& target,
                                              std::uint64_t firstPosition,
                                              transport::Flush flush = transport::Flush::kNow);

// Deletes TARNWICK.IBT once its first `copiedRecords` records are held
// elsewhere; records beyond them are moved to TARNWICK.IBN first.
platform::Status RetireTakenOver(const QueueSite& site, std::uint64_t copiedRecords);

}  // namespace tarnwick::exchange
