#include "exchange/outbound_queue.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "listdata/list_append.h"
#include "listdata/list_entry.h"
#include "platform/record_bytes.h"

namespace tarnwick::exchange {
namespace {

using platform::File;
using platform::Result;
using platform::Status;

constexpr std::uint64_t kRecordSize = listdata::ListEntry::kSize;
// How long a door that opened VELDRIS.IBT while it was being renamed aside
// is waited for, to take what it writes there this run.
constexpr std::chrono::microseconds kStragglerWait{2'000'000};
constexpr std::chrono::microseconds kStragglerPause{2'000};

std::string ListPath(const transport::RunContext& context, std::string_view name) {
  return platform::JoinDosPath(context.settings.paths.listDir, name);
}

// The file opened shared, or nullptr when there is none.
Result<std::unique_ptr<File>> OpenIfPresent(platform::FileSystem& fs, const std::string& path) {
  auto opened = fs.Open(path, platform::Sharing::kDenyNone, platform::Creation::kMustExist);
  if (!opened.ok() && opened.status().IsNotFound()) return std::unique_ptr<File>();
  return opened;
}

Result<std::uint64_t> WholeRecords(File& file) {
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file.Length());
  return length / kRecordSize;
}

std::uint64_t Fnv(std::span<const std::uint8_t> bytes, std::uint64_t hash = 14695981039346656037ULL) {
  for (std::uint8_t b : bytes) {
    hash ^= b;
    hash *= 1099511628211ULL;
  }
  return hash;
}

// The record at `index` of `file`; zero bytes for what lies beyond its end.
Result<std::vector<std::uint8_t>> ReadRecord(File& file, std::uint64_t index) {
  std::vector<std::uint8_t> record(kRecordSize);
  TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(index * kRecordSize, record));
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(got), record.end(), 0);
  return record;
}

// The check of a mark: a hash of the first and of the last taken record.
std::uint64_t CheckOf(std::span<const std::uint8_t> first, std::span<const std::uint8_t> last) {
  return Fnv(last, Fnv(first, Fnv({})));
}

// The check of a mark for the file as it is now: its first and its last of
// the `takenBytes` bytes' records.
Result<std::uint64_t> MarkCheck(File& file, std::uint64_t takenBytes) {
  TW_ASSIGN_OR_RETURN(std::vector<std::uint8_t> first, ReadRecord(file, 0));
  TW_ASSIGN_OR_RETURN(std::vector<std::uint8_t> last, ReadRecord(file, takenBytes / kRecordSize - 1));
  return CheckOf(first, last);
}

// Whether the part record `file` (as `stamp` found it) ends in was left
// by a writer that is gone: unchanged for the fragment time.
bool EndsInOldFragment(platform::FileSystem& fs, const platform::FileStamp& stamp) {
  if (stamp.length % kRecordSize == 0) return false;
  const std::int64_t age = fs.FileTimeNow() - stamp.modifiedNanoseconds;
  return age >= std::chrono::duration_cast<std::chrono::nanoseconds>(listdata::kStaleFragment).count();
}

Result<std::optional<TakenMark>> ReadMark(platform::FileSystem& fs, const std::string& path) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, OpenIfPresent(fs, path));
  if (!file) return std::optional<TakenMark>();
  std::array<std::uint8_t, TakenMark::kSize> bytes{};
  TW_ASSIGN_OR_RETURN(std::size_t got, file->ReadAt(0, bytes));
  TW_RETURN_IF_ERROR(file->Close());
  // A mark that is not whole was never put in place (it is written aside
  // and renamed over): it says nothing.
  if (got != bytes.size()) return std::optional<TakenMark>();
  return std::optional<TakenMark>(TakenMark::Decode(bytes));
}

// Puts a new mark in place whole: written under a working name, flushed,
// renamed over the old one.
Status WriteMark(transport::RunContext& context, const TakenMark& mark) {
  const std::string working = ListPath(context, kTakenMarkWorkingName);
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, context.fs.Open(working, platform::Sharing::kCompatibility));
  TW_RETURN_IF_ERROR(file->Truncate(0));
  TW_RETURN_IF_ERROR(file->WriteAt(0, mark.Encode()));
  TW_RETURN_IF_ERROR(file->Sync());
  TW_RETURN_IF_ERROR(file->Close());
  return context.fs.Rename(working, ListPath(context, kTakenMarkFileName));
}

// How many bytes of the open VELDRIS.IBT an earlier run took: what its mark
// says when the mark names this very file, else 0.
Result<std::uint64_t> TakenBytes(File& queue, const std::optional<TakenMark>& mark) {
  if (!mark || mark->takenBytes == 0 || mark->takenBytes % kRecordSize != 0) return std::uint64_t{0};
  TW_ASSIGN_OR_RETURN(platform::FileStamp stamp, queue.Stamp());
  if (stamp.identity.device != mark->device || stamp.identity.inode != mark->inode || stamp.length < mark->takenBytes) {
    return std::uint64_t{0};
  }
  TW_ASSIGN_OR_RETURN(std::uint64_t check, MarkCheck(queue, mark->takenBytes));
  return check == mark->check ? mark->takenBytes : 0;
}

Result<bool> HoldsWholeRecord(platform::FileSystem& fs, const std::string& path) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, OpenIfPresent(fs, path));
  if (!file) return false;
  TW_ASSIGN_OR_RETURN(std::uint64_t records, WholeRecords(*file));
  TW_RETURN_IF_ERROR(file->Close());
  return records >= 1;
}

// Copies the records of `source` from index `sourceFrom` on to `target`,
// the first of them at index `targetAt`, again while the source keeps
// growing. Returns the source's whole record count when it stood still.
Result<std::uint64_t> CopyUntilSettled(File& source, std::uint64_t sourceFrom, File& target, std::uint64_t targetAt) {
  std::uint64_t copied = sourceFrom;
  for (;;) {
    TW_ASSIGN_OR_RETURN(std::uint64_t whole, WholeRecords(source));
    if (whole <= copied) return copied;
    TW_RETURN_IF_ERROR(listdata::CopyRecords(source, copied, whole - copied, target, targetAt + (copied - sourceFrom)));
    copied = whole;
  }
}

// Moves the whole records of `fromPath` behind the last whole record of
// `toPath`, flushes them, then deletes `fromPath`.
Status MoveRecordsBehind(platform::FileSystem& fs, const std::string& fromPath, const std::string& toPath) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> from,
                      fs.Open(fromPath, platform::Sharing::kDenyNone, platform::Creation::kMustExist));
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> to, fs.Open(toPath, platform::Sharing::kDenyNone));
  TW_ASSIGN_OR_RETURN(std::uint64_t toStart, WholeRecords(*to));
  TW_ASSIGN_OR_RETURN(std::uint64_t copied, CopyUntilSettled(*from, 0, *to, toStart));
  (void)copied;
  TW_RETURN_IF_ERROR(to->Sync());
  TW_RETURN_IF_ERROR(to->Close());
  TW_RETURN_IF_ERROR(from->Close());
  return fs.Delete(fromPath);
}

// Copies the whole records of `path` (VELDRIS.IBT or the file it was renamed
// to) that no run took yet behind the last whole record of TARNWICK.IBT,
// flushes them and marks them taken. Then, once nobody else has it open and
// all of it was taken, VELDRIS.IBT is renamed aside (an open that waited for
// the lease gets the renamed file, which stays on the disk), and the aside
// file is deleted (nobody opens it by its name). `gone` tells whether the
// file is no more under `path`. Returns the length of a part record left at
// its end (0 without one).
Result<std::uint64_t> TakeFromFile(transport::RunContext& context, const std::string& path, bool aside, bool& gone) {
  platform::FileSystem& fs = context.fs;
  const std::string asidePath = ListPath(context, kQueueAsideFileName);
  const std::string takenPath = ListPath(context, kTakenOverFileName);
  const std::string markPath = ListPath(context, kTakenMarkFileName);
  gone = false;
  // One descriptor of the file in this process: a write lease counts ours.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> queue, OpenIfPresent(fs, path));
  if (!queue) {
    gone = true;
    return std::uint64_t{0};
  }
  TW_ASSIGN_OR_RETURN(std::optional<TakenMark> mark, ReadMark(fs, markPath));
  TW_ASSIGN_OR_RETURN(std::uint64_t taken, TakenBytes(*queue, mark));
  TW_ASSIGN_OR_RETURN(platform::FileIdentity identity, queue->Identity());
  // What was taken is known by the bytes that were copied, never by the file
  // as it is after the copy: a file emptied and written again meanwhile
  // must not count as taken. `firstTaken` is the file's first record as it
  // was copied (or found when an earlier run's mark was checked).
  std::vector<std::uint8_t> firstTaken;
  std::uint64_t takenCheck = 0;
  if (taken > 0) {
    TW_ASSIGN_OR_RETURN(firstTaken, ReadRecord(*queue, 0));
    TW_ASSIGN_OR_RETURN(std::vector<std::uint8_t> last, ReadRecord(*queue, taken / kRecordSize - 1));
    takenCheck = CheckOf(firstTaken, last);
    if (takenCheck != mark->check) {
      taken = 0;
      firstTaken.clear();
    }
  }

  // Copies what came behind `taken` and marks it taken, once flushed.
  auto takeRest = [&]() -> Status {
    TW_ASSIGN_OR_RETURN(std::uint64_t whole, WholeRecords(*queue));
    if (whole * kRecordSize <= taken) return Status::Ok();
    TW_ASSIGN_OR_RETURN(std::unique_ptr<File> working, fs.Open(takenPath, platform::Sharing::kDenyNone));
    TW_ASSIGN_OR_RETURN(std::uint64_t workingStart, WholeRecords(*working));
    const std::uint64_t from = taken / kRecordSize;
    TW_ASSIGN_OR_RETURN(std::uint64_t settled, CopyUntilSettled(*queue, from, *working, workingStart));
    if (settled <= from) return working->Close();  // it shrank under us: nothing copied
    TW_RETURN_IF_ERROR(working->Sync());
    // The check is made of the copied bytes as they lie in TARNWICK.IBT.
    if (firstTaken.empty()) {
      TW_ASSIGN_OR_RETURN(firstTaken, ReadRecord(*working, workingStart));
    }
    TW_ASSIGN_OR_RETURN(std::vector<std::uint8_t> last, ReadRecord(*working, workingStart + (settled - from) - 1));
    TW_RETURN_IF_ERROR(working->Close());
    taken = settled * kRecordSize;
    takenCheck = CheckOf(firstTaken, last);
    return WriteMark(context, TakenMark{identity.device, identity.inode, taken, takenCheck});
  };
  TW_RETURN_IF_ERROR(takeRest());

  TW_ASSIGN_OR_RETURN(std::uint64_t length, queue->Length());
  // A door whose open came while VELDRIS.IBT was renamed aside writes there
  // for a moment: waited for a little while, so that it goes out this run.
  for (std::chrono::microseconds waited{0};; waited += kStragglerPause) {
    TW_ASSIGN_OR_RETURN(platform::LeaseAnswer lease, queue->TakeLease(platform::LeaseKind::kWrite));
    if (lease == platform::LeaseAnswer::kUnavailable) break;
    if (lease == platform::LeaseAnswer::kGranted) {
      // Nobody else has it open, and an open now waits for the lease: what
      // is in it now is all it will hold. What was taken is checked against
      // it once more (a door may have emptied and written it again since
      // the copy: then all of it is taken again, and the receivers count
      // what they had as duplicates). What the door wrote since the copy
      // above is taken too (flushed while the door waits, rarely).
      Status status = Status::Ok();
      if (taken > 0) {
        Result<std::uint64_t> check = MarkCheck(*queue, taken);
        Result<std::uint64_t> now = queue->Length();
        if (!check.ok()) status = check.status();
        if (status.ok() && !now.ok()) status = now.status();
        if (status.ok() && (*now < taken || *check != takenCheck)) {
          taken = 0;
          firstTaken.clear();
        }
      }
      if (status.ok()) status = takeRest();
      TW_ASSIGN_OR_RETURN(length, queue->Length());
      TW_ASSIGN_OR_RETURN(platform::FileStamp stamp, queue->Stamp());
      TW_ASSIGN_OR_RETURN(bool unbroken, queue->LeaseUnbroken());
      TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> named, queue->LengthWhileNamed());
      bool moved = false;
      // A part record at the end that stood unchanged for the fragment time
      // was left by a writer that is gone: the file is retired as if whole
      // (kept, every later append would land out of step behind it).
      const bool oldFragment = length > taken && length - taken < kRecordSize && EndsInOldFragment(fs, stamp);
      if (status.ok() && unbroken && named) {
        if (aside) {
          // Nobody can open it any more: a part record at its end is
          // never finished.
          status = fs.Delete(path);
          moved = status.ok();
        } else if ((length == taken && length > 0) || oldFragment) {
          // A young part record at the end stays with its file: it may be
          // the first half of a record that a door writes in two opens. An
          // empty one is the door's and holds nothing to take: left alone.
          status = fs.Rename(path, asidePath);
          moved = status.ok();
        }
      }
      Status released = queue->ReleaseLease();
      TW_RETURN_IF_ERROR(status);
      TW_RETURN_IF_ERROR(released);
      gone = moved;
      break;
    }
    if (!aside || waited >= kStragglerWait) break;
    fs.Pause(kStragglerPause);
  }
  TW_RETURN_IF_ERROR(queue->Close());
  // A mark left behind names a file that is gone; it is no harm (its check
  // tells it from a new file that gets the same inode), but it goes.
  if (aside && gone) {
    Status removed = fs.Delete(markPath);
    if (!removed.ok() && !removed.IsNotFound()) return removed;
  }
  return length % kRecordSize;
}

// VELDRIS.IBT taken over, after what an earlier run left aside. Returns the
// length of a part record at the end of VELDRIS.IBT (0 without one).
Result<std::uint64_t> TakeFromQueue(transport::RunContext& context) {
  const std::string queuePath = ListPath(context, listdata::kQueueFileName);
  const std::string asidePath = ListPath(context, kQueueAsideFileName);
  bool gone = false;
  TW_ASSIGN_OR_RETURN(std::uint64_t asideFragment, TakeFromFile(context, asidePath, true, gone));
  (void)asideFragment;
  // The mark still names the aside file, which a door has open yet: the
  // new VELDRIS.IBT waits for the next run.
  if (!gone) return std::uint64_t{0};
  TW_ASSIGN_OR_RETURN(std::uint64_t fragment, TakeFromFile(context, queuePath, false, gone));
  if (!gone) return fragment;
  // An old part record went with the file: counted as it was found.
  TW_ASSIGN_OR_RETURN(asideFragment, TakeFromFile(context, asidePath, true, gone));
  return fragment;
}

}  // namespace

std::array<std::uint8_t, TakenMark::kSize> TakenMark::Encode() const {
  std::array<std::uint8_t, kSize> bytes{};
  platform::PutLe64(bytes, 0, device);
  platform::PutLe64(bytes, 8, inode);
  platform::PutLe64(bytes, 16, takenBytes);
  platform::PutLe64(bytes, 24, check);
  return bytes;
}

TakenMark TakenMark::Decode(const std::array<std::uint8_t, kSize>& bytes) {
  TakenMark mark;
  mark.device = platform::GetLe64(bytes, 0);
  mark.inode = platform::GetLe64(bytes, 8);
  mark.takenBytes = platform::GetLe64(bytes, 16);
  mark.check = platform::GetLe64(bytes, 24);
  return mark;
}

namespace {
constexpr std::size_t kProgressHeader = 24;
constexpr std::size_t kProgressNode = 16;
}  // namespace

std::vector<std::uint8_t> SendProgress::Encode() const {
  std::vector<std::uint8_t> bytes(kProgressHeader + kProgressNode * served.size());
  platform::PutLe64(bytes, 0, device);
  platform::PutLe64(bytes, 8, inode);
  platform::PutLe16s(bytes, 16, categoriesFirst ? 1 : 0);
  platform::PutLe16s(bytes, 18, static_cast<std::int16_t>(categoryStart));
  const auto count = static_cast<std::uint32_t>(served.size());
  for (int i = 0; i < 4; ++i) bytes[20 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(count >> (8 * i));
  std::size_t at = kProgressHeader;
  for (const Served& node : served) {
    platform::PutLe16s(bytes, at, node.zone);
    platform::PutLe16s(bytes, at + 2, node.net);
    platform::PutLe16s(bytes, at + 4, node.node);
    platform::PutLe64(bytes, at + 8, node.records);
    at += kProgressNode;
  }
  return bytes;
}

SendProgress SendProgress::Decode(std::span<const std::uint8_t> bytes) {
  SendProgress progress;
  if (bytes.size() < kProgressHeader) return progress;
  std::uint32_t count = 0;
  for (int i = 0; i < 4; ++i) count |= static_cast<std::uint32_t>(bytes[20 + static_cast<std::size_t>(i)]) << (8 * i);
  if (bytes.size() != kProgressHeader + kProgressNode * static_cast<std::size_t>(count)) return progress;
  progress.device = platform::GetLe64(bytes, 0);
  progress.inode = platform::GetLe64(bytes, 8);
  progress.categoriesFirst = platform::GetLe16s(bytes, 16) == 1;
  progress.categoryStart = static_cast<std::uint16_t>(platform::GetLe16s(bytes, 18));
  for (std::size_t at = kProgressHeader; at < bytes.size(); at += kProgressNode) {
    progress.served.push_back(Served{platform::GetLe16s(bytes, at), platform::GetLe16s(bytes, at + 2),
                                     platform::GetLe16s(bytes, at + 4), platform::GetLe64(bytes, at + 8)});
  }
  return progress;
}

Result<SendProgress> ReadSendProgress(transport::RunContext& context) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, OpenIfPresent(context.fs, ListPath(context, kProgressFileName)));
  if (!file) return SendProgress{};
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file->Length());
  // A progress record of a million nodes is none this program wrote.
  if (length > kProgressHeader + kProgressNode * 65536) return SendProgress{};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  TW_ASSIGN_OR_RETURN(std::size_t got, file->ReadAt(0, bytes));
  TW_RETURN_IF_ERROR(file->Close());
  bytes.resize(got);
  return SendProgress::Decode(bytes);
}

Status WriteSendProgress(transport::RunContext& context, const SendProgress& progress) {
  // The working name of the mark: the two are never written at once.
  const std::string working = ListPath(context, kTakenMarkWorkingName);
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, context.fs.Open(working, platform::Sharing::kCompatibility));
  TW_RETURN_IF_ERROR(file->Truncate(0));
  TW_RETURN_IF_ERROR(file->WriteAt(0, progress.Encode()));
  TW_RETURN_IF_ERROR(file->Sync());
  TW_RETURN_IF_ERROR(file->Close());
  TW_RETURN_IF_ERROR(context.fs.Rename(working, ListPath(context, kProgressFileName)));
  return context.fs.SyncDirectory(context.settings.paths.listDir);
}

Status DeleteSendProgress(transport::RunContext& context) {
  Status deleted = context.fs.Delete(ListPath(context, kProgressFileName));
  if (deleted.IsNotFound()) return Status::Ok();
  TW_RETURN_IF_ERROR(deleted);
  return context.fs.SyncDirectory(context.settings.paths.listDir);
}

Result<platform::FileIdentity> TakenOverIdentity(transport::RunContext& context) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, OpenIfPresent(context.fs, ListPath(context, kTakenOverFileName)));
  if (!file) return platform::FileIdentity{};
  TW_ASSIGN_OR_RETURN(platform::FileIdentity identity, file->Identity());
  TW_RETURN_IF_ERROR(file->Close());
  return identity;
}

Result<bool> EntriesWaiting(transport::RunContext& context, bool countStaging) {
  for (const char* name : {kTakenOverFileName, kCarriedOverFileName}) {
    TW_ASSIGN_OR_RETURN(bool holds, HoldsWholeRecord(context.fs, ListPath(context, name)));
    if (holds) return true;
  }
  // VELDRIS.IBT (and the file it was renamed aside to) counts for what an
  // earlier run did not take from it.
  for (const char* name : {kQueueAsideFileName, listdata::kQueueFileName}) {
    TW_ASSIGN_OR_RETURN(std::unique_ptr<File> queue, OpenIfPresent(context.fs, ListPath(context, name)));
    if (queue) {
      TW_ASSIGN_OR_RETURN(std::optional<TakenMark> mark, ReadMark(context.fs, ListPath(context, kTakenMarkFileName)));
      TW_ASSIGN_OR_RETURN(std::uint64_t taken, TakenBytes(*queue, mark));
      TW_ASSIGN_OR_RETURN(std::uint64_t whole, WholeRecords(*queue));
      TW_RETURN_IF_ERROR(queue->Close());
      if (whole * kRecordSize > taken) return true;
    }
  }
  if (!countStaging) return false;
  return HoldsWholeRecord(context.fs, listdata::kStagingFileName);
}

Result<double> TakeOverQueue(transport::RunContext& context) {
  platform::FileSystem& fs = context.fs;
  const std::string takenPath = ListPath(context, kTakenOverFileName);
  const std::string carriedPath = ListPath(context, kCarriedOverFileName);

  TW_ASSIGN_OR_RETURN(bool taken, fs.Exists(takenPath));
  TW_ASSIGN_OR_RETURN(bool carried, fs.Exists(carriedPath));
  if (carried && !taken) {
    TW_RETURN_IF_ERROR(fs.Rename(carriedPath, takenPath));
    taken = true;
  } else if (carried) {
    TW_RETURN_IF_ERROR(MoveRecordsBehind(fs, carriedPath, takenPath));
  }

  TW_ASSIGN_OR_RETURN(std::uint64_t fragment, TakeFromQueue(context));

  // The count shown: the whole records taken, and a part record VELDRIS.IBT
  // ends in as the fraction it adds (it stays there, unsent).
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, OpenIfPresent(fs, takenPath));
  std::uint64_t length = 0;
  if (file) {
    TW_ASSIGN_OR_RETURN(length, file->Length());
    TW_RETURN_IF_ERROR(file->Close());
  }
  return static_cast<double>(length + fragment) / static_cast<double>(kRecordSize);
}

Result<std::uint64_t> CopyTakenOver(transport::RunContext& context, File& target, std::uint64_t firstPosition,
                                    transport::Flush flush) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> taken, OpenIfPresent(context.fs, ListPath(context, kTakenOverFileName)));
  std::uint64_t copied = 0;
  if (taken) {
    TW_ASSIGN_OR_RETURN(copied, CopyUntilSettled(*taken, 0, target, firstPosition - 1));
    TW_RETURN_IF_ERROR(taken->Close());
  }
  if (flush == transport::Flush::kNow) TW_RETURN_IF_ERROR(target.Sync());
  return copied;
}

Status RetireTakenOver(transport::RunContext& context, std::uint64_t copiedRecords) {
  const std::string takenPath = ListPath(context, kTakenOverFileName);
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> taken, OpenIfPresent(context.fs, takenPath));
  if (!taken) return Status::Ok();
  TW_ASSIGN_OR_RETURN(std::uint64_t whole, WholeRecords(*taken));
  if (whole > copiedRecords) {
    // Written through a handle the door opened before the rename: these
    // records went nowhere yet.
    TW_ASSIGN_OR_RETURN(std::unique_ptr<File> carried,
                        context.fs.Open(ListPath(context, kCarriedOverFileName), platform::Sharing::kDenyNone));
    TW_ASSIGN_OR_RETURN(std::uint64_t carriedStart, WholeRecords(*carried));
    TW_ASSIGN_OR_RETURN(std::uint64_t moved, CopyUntilSettled(*taken, copiedRecords, *carried, carriedStart));
    (void)moved;
    TW_RETURN_IF_ERROR(carried->Sync());
    TW_RETURN_IF_ERROR(carried->Close());
    // TARNWICK.IBN may be new: its name on the disk before TARNWICK.IBT goes.
    TW_RETURN_IF_ERROR(context.fs.SyncDirectory(context.settings.paths.listDir));
  }
  TW_RETURN_IF_ERROR(taken->Close());
  return context.fs.Delete(takenPath);
}

}  // namespace tarnwick::exchange
