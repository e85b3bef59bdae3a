#include "exchange/outbound_queue.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "listdata/list_append.h"
#include "listdata/list_entry.h"
#include "platform/fnv_hash.h"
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

// The files of the queue, each by its DOS path in the list directory.
struct QueueFiles {
  std::string queue;        // VELDRIS.IBT, the door's
  std::string aside;        // kQueueAsideFileName
  std::string takenOver;    // kTakenOverFileName
  std::string carriedOver;  // kCarriedOverFileName
  std::string mark;         // kTakenMarkFileName
  std::string markWorking;  // kTakenMarkWorkingName, TARNWICK.IBP's too
  std::string progress;     // kProgressFileName

  explicit QueueFiles(const QueueSite& site)
      : queue(In(site, listdata::kQueueFileName)),
        aside(In(site, kQueueAsideFileName)),
        takenOver(In(site, kTakenOverFileName)),
        carriedOver(In(site, kCarriedOverFileName)),
        mark(In(site, kTakenMarkFileName)),
        markWorking(In(site, kTakenMarkWorkingName)),
        progress(In(site, kProgressFileName)) {}

 private:
  static std::string In(const QueueSite& site, std::string_view name) {
    return platform::JoinDosPath(site.listDir, name);
  }
};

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

// The record at `index` of `file`; zero bytes for what lies beyond its end.
Result<std::vector<std::uint8_t>> ReadRecord(File& file, std::uint64_t index) {
  std::vector<std::uint8_t> record(kRecordSize);
  TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(index * kRecordSize, record));
  std::fill(record.begin() + static_cast<std::ptrdiff_t>(got), record.end(), 0);
  return record;
}

// The check of a mark: a hash of the first and of the last taken record.
std::uint64_t CheckOf(std::span<const std::uint8_t> first, std::span<const std::uint8_t> last) {
  return platform::Fnv1a64(last, platform::Fnv1a64(first));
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

// The file opened read-only, or nullptr when there is none.
Result<std::unique_ptr<File>> OpenToReadIfPresent(platform::FileSystem& fs, const std::string& path) {
  auto opened = fs.Open(path, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  if (!opened.ok() && opened.status().IsNotFound()) return std::unique_ptr<File>();
  return opened;
}

Result<std::optional<TakenMark>> ReadMark(platform::FileSystem& fs, const std::string& path) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, OpenToReadIfPresent(fs, path));
  if (!file) return std::optional<TakenMark>();
  std::array<std::uint8_t, TakenMark::kSize> bytes{};
  TW_ASSIGN_OR_RETURN(std::size_t got, file->ReadAt(0, bytes));
  TW_RETURN_IF_ERROR(file->Close());
  // A mark that is not whole was never put in place (it is written aside
  // and renamed over): it says nothing.
  if (got != bytes.size()) return std::optional<TakenMark>();
  return std::optional<TakenMark>(TakenMark::Decode(bytes));
}

// Puts `bytes` in place at `path` whole: written under the working name,
// flushed, renamed over the old file.
Status WriteWhole(platform::FileSystem& fs, const QueueFiles& files, std::span<const std::uint8_t> bytes,
                  const std::string& path) {
  return platform::ReplaceWithWhole(fs, files.markWorking, path, bytes);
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

}  // namespace

Result<std::uint64_t> QueueBytesTaken(platform::FileSystem& fs, std::string_view listDir,
                                      const std::string& queuePath) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> queue, OpenToReadIfPresent(fs, queuePath));
  if (!queue) return std::uint64_t{0};
  TW_ASSIGN_OR_RETURN(std::optional<TakenMark> mark, ReadMark(fs, platform::JoinDosPath(listDir, kTakenMarkFileName)));
  TW_ASSIGN_OR_RETURN(std::uint64_t taken, TakenBytes(*queue, mark));
  TW_RETURN_IF_ERROR(queue->Close());
  return taken;
}

namespace {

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
  // All of it is moved: how many records that was is not asked.
  TW_RETURN_IF_ERROR(CopyUntilSettled(*from, 0, *to, toStart).status());
  TW_RETURN_IF_ERROR(to->Sync());
  TW_RETURN_IF_ERROR(to->Close());
  TW_RETURN_IF_ERROR(from->Close());
  return fs.Delete(fromPath);
}

// What TakeFromFile found.
struct Taken {
  bool gone = false;           // the file is no more under its path
  std::uint64_t fragment = 0;  // the length of a part record left at its end (0 without one)
};

// A file being taken from: what of it is taken, and how that is known again.
// What was taken is known by the bytes that were copied, never by the file
// as it is after the copy: a file emptied and written again meanwhile must
// not count as taken.
struct TakeState {
  File& queue;
  platform::FileIdentity identity;
  std::uint64_t taken = 0;               // bytes from its start that are taken
  std::vector<std::uint8_t> firstTaken;  // its first record as it was copied (or checked)
  std::uint64_t takenCheck = 0;          // CheckOf the first and the last taken record
};

// What an earlier run's mark says was taken of the open `queue`, checked
// against the file's first and last taken record as they are now.
Result<TakeState> StartTake(platform::FileSystem& fs, const QueueFiles& files, File& queue) {
  TW_ASSIGN_OR_RETURN(std::optional<TakenMark> mark, ReadMark(fs, files.mark));
  TW_ASSIGN_OR_RETURN(std::uint64_t taken, TakenBytes(queue, mark));
  TW_ASSIGN_OR_RETURN(platform::FileIdentity identity, queue.Identity());
  TakeState state{queue, identity, taken, {}, 0};
  if (state.taken > 0) {
    TW_ASSIGN_OR_RETURN(state.firstTaken, ReadRecord(queue, 0));
    TW_ASSIGN_OR_RETURN(std::vector<std::uint8_t> last, ReadRecord(queue, state.taken / kRecordSize - 1));
    state.takenCheck = CheckOf(state.firstTaken, last);
    if (state.takenCheck != mark->check) {
      state.taken = 0;
      state.firstTaken.clear();
    }
  }
  return state;
}

// Copies what came behind what was taken into TARNWICK.IBT and marks it
// taken, once flushed.
Status TakeRest(platform::FileSystem& fs, const QueueFiles& files, TakeState& state) {
  TW_ASSIGN_OR_RETURN(std::uint64_t whole, WholeRecords(state.queue));
  if (whole * kRecordSize <= state.taken) return Status::Ok();
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> working, fs.Open(files.takenOver, platform::Sharing::kDenyNone));
  TW_ASSIGN_OR_RETURN(std::uint64_t workingStart, WholeRecords(*working));
  const std::uint64_t from = state.taken / kRecordSize;
  TW_ASSIGN_OR_RETURN(std::uint64_t settled, CopyUntilSettled(state.queue, from, *working, workingStart));
  if (settled <= from) return working->Close();  // it shrank under us: nothing copied
  TW_RETURN_IF_ERROR(working->Sync());
  // The check is made of the copied bytes as they lie in TARNWICK.IBT.
  if (state.firstTaken.empty()) {
    TW_ASSIGN_OR_RETURN(state.firstTaken, ReadRecord(*working, workingStart));
  }
  TW_ASSIGN_OR_RETURN(std::vector<std::uint8_t> last, ReadRecord(*working, workingStart + (settled - from) - 1));
  TW_RETURN_IF_ERROR(working->Close());
  state.taken = settled * kRecordSize;
  state.takenCheck = CheckOf(state.firstTaken, last);
  const TakenMark mark{state.identity.device, state.identity.inode, state.taken, state.takenCheck};
  return WriteWhole(fs, files, mark.Encode(), files.mark);
}

// Under the lease, what was taken is checked against the file once more (a
// door may have emptied and written it again since the copy: then all of
// it is taken again, and the receivers count what they had as duplicates).
Status RecheckTaken(TakeState& state) {
  if (state.taken == 0) return Status::Ok();
  Result<std::uint64_t> check = MarkCheck(state.queue, state.taken);
  Result<std::uint64_t> now = state.queue.Length();
  TW_RETURN_IF_ERROR(check.status());
  TW_RETURN_IF_ERROR(now.status());
  if (*now < state.taken || *check != state.takenCheck) {
    state.taken = 0;
    state.firstTaken.clear();
  }
  return Status::Ok();
}

// With the write lease granted, nobody else has the file open, and an open
// now waits for the lease: what is in it now is all it will hold. What the
// door wrote since the first copy is taken too (flushed while the door
// waits, rarely), and the file goes once all of it is taken: deleted when it
// is the aside file, else renamed aside. The lease is given back whatever
// happened.
Result<Taken> RetireUnderLease(platform::FileSystem& fs, const QueueFiles& files, const std::string& path, bool aside,
                               TakeState& state) {
  Status status = RecheckTaken(state);
  if (status.ok()) status = TakeRest(fs, files, state);
  TW_ASSIGN_OR_RETURN(std::uint64_t length, state.queue.Length());
  TW_ASSIGN_OR_RETURN(platform::FileStamp stamp, state.queue.Stamp());
  TW_ASSIGN_OR_RETURN(bool unbroken, state.queue.LeaseUnbroken());
  TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> named, state.queue.LengthWhileNamed());
  bool moved = false;
  // A part record at the end that stood unchanged for the fragment time
  // was left by a writer that is gone: the file is retired as if whole
  // (kept, every later append would land out of step behind it).
  const std::uint64_t taken = state.taken;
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
      status = fs.Rename(path, files.aside);
      moved = status.ok();
    }
  }
  Status released = state.queue.ReleaseLease();
  TW_RETURN_IF_ERROR(status);
  TW_RETURN_IF_ERROR(released);
  return Taken{moved, length % kRecordSize};
}

// An aside file where no lease can be had: left by a run that had one,
// before the files changed owner or moved to a file system without leases.
// Kept, it would keep the new VELDRIS.IBT waiting for good; so once nobody
// wrote it for a caller's session, all of it taken, it goes (a door that
// raced its rename has long closed it).
constexpr std::chrono::hours kAsideIdleWithoutLease{1};

Result<Taken> RetireWithoutLease(platform::FileSystem& fs, const std::string& path, TakeState& state) {
  TW_ASSIGN_OR_RETURN(platform::FileStamp stamp, state.queue.Stamp());
  TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> named, state.queue.LengthWhileNamed());
  const std::int64_t idle = fs.FileTimeNow() - stamp.modifiedNanoseconds;
  const bool allTaken = stamp.length - stamp.length % kRecordSize == state.taken;
  if (!named || !allTaken || idle < std::chrono::nanoseconds(kAsideIdleWithoutLease).count()) {
    return Taken{false, stamp.length % kRecordSize};
  }
  TW_RETURN_IF_ERROR(fs.Delete(path));
  return Taken{true, stamp.length % kRecordSize};
}

// Asks for the write lease on the file being taken from and, once it is
// granted, retires the file (RetireUnderLease). A door whose open came while
// VELDRIS.IBT was renamed aside writes there for a moment: the aside file's
// lease is asked for again for a little while, so that what the door writes
// goes out this run. Where no lease is had, the file stays.
Result<Taken> LeaseAndRetire(platform::FileSystem& fs, const QueueFiles& files, const std::string& path, bool aside,
                             TakeState& state) {
  TW_ASSIGN_OR_RETURN(std::uint64_t length, state.queue.Length());
  for (std::chrono::microseconds waited{0};; waited += kStragglerPause) {
    TW_ASSIGN_OR_RETURN(platform::LeaseAnswer lease, state.queue.TakeLease(platform::LeaseKind::kWrite));
    if (lease == platform::LeaseAnswer::kUnavailable) {
      if (aside) return RetireWithoutLease(fs, path, state);
      break;
    }
    if (lease == platform::LeaseAnswer::kGranted) return RetireUnderLease(fs, files, path, aside, state);
    if (!aside || waited >= kStragglerWait) break;
    fs.Pause(kStragglerPause);
  }
  return Taken{false, length % kRecordSize};
}

// Copies the whole records of `path` (VELDRIS.IBT or the file it was renamed
// to, `aside`) that no run took yet behind the last whole record of
// TARNWICK.IBT, flushes them and marks them taken. Then, once nobody else has
// it open and all of it was taken, VELDRIS.IBT is renamed aside (an open that
// waited for the lease gets the renamed file, which stays on the disk), and
// the aside file is deleted (nobody opens it by its name).
Result<Taken> TakeFromFile(platform::FileSystem& fs, const QueueFiles& files, const std::string& path, bool aside) {
  // One descriptor of the file in this process: a write lease counts ours.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> queue, OpenIfPresent(fs, path));
  if (!queue) return Taken{true, 0};
  TW_ASSIGN_OR_RETURN(TakeState state, StartTake(fs, files, *queue));
  TW_RETURN_IF_ERROR(TakeRest(fs, files, state));
  TW_ASSIGN_OR_RETURN(const Taken found, LeaseAndRetire(fs, files, path, aside, state));
  TW_RETURN_IF_ERROR(queue->Close());
  // A mark left behind names a file that is gone; it is no harm (its check
  // tells it from a new file that gets the same inode), but it goes.
  if (aside && found.gone) {
    Status removed = fs.Delete(files.mark);
    if (!removed.ok() && !removed.IsNotFound()) return removed;
  }
  return found;
}

// VELDRIS.IBT taken over, after what an earlier run left aside. Returns the
// length of a part record at the end of VELDRIS.IBT (0 without one).
Result<std::uint64_t> TakeFromQueue(platform::FileSystem& fs, const QueueFiles& files) {
  // A part record at the end of a file left aside is never counted: nobody
  // can finish it.
  TW_ASSIGN_OR_RETURN(const Taken left, TakeFromFile(fs, files, files.aside, true));
  // The mark still names the aside file, which a door has open yet: the
  // new VELDRIS.IBT waits for the next run.
  if (!left.gone) return std::uint64_t{0};
  TW_ASSIGN_OR_RETURN(const Taken queue, TakeFromFile(fs, files, files.queue, false));
  if (!queue.gone) return queue.fragment;
  // VELDRIS.IBT went aside: what a door wrote there meanwhile is taken now.
  // An old part record went with the file and was counted as it was found,
  // so the aside file's is not counted again; an aside file a door still
  // holds is the next run's to take first.
  TW_RETURN_IF_ERROR(TakeFromFile(fs, files, files.aside, true).status());
  return queue.fragment;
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

Result<SendProgress> ReadSendProgress(const QueueSite& site) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, OpenIfPresent(site.fs, QueueFiles(site).progress));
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

Status WriteSendProgress(const QueueSite& site, const SendProgress& progress) {
  // Under the working name of the mark: the two are never written at once.
  const QueueFiles files(site);
  TW_RETURN_IF_ERROR(WriteWhole(site.fs, files, progress.Encode(), files.progress));
  return site.fs.SyncDirectory(site.listDir);
}

Status DeleteSendProgress(const QueueSite& site) {
  Status deleted = site.fs.Delete(QueueFiles(site).progress);
  if (deleted.IsNotFound()) return Status::Ok();
  TW_RETURN_IF_ERROR(deleted);
  return site.fs.SyncDirectory(site.listDir);
}

Result<platform::FileIdentity> TakenOverIdentity(const QueueSite& site) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, OpenIfPresent(site.fs, QueueFiles(site).takenOver));
  if (!file) return platform::FileIdentity{};
  TW_ASSIGN_OR_RETURN(platform::FileIdentity identity, file->Identity());
  TW_RETURN_IF_ERROR(file->Close());
  return identity;
}

Result<bool> EntriesWaiting(const QueueSite& site, bool countStaging) {
  const QueueFiles files(site);
  for (const std::string* path : {&files.takenOver, &files.carriedOver}) {
    TW_ASSIGN_OR_RETURN(bool holds, HoldsWholeRecord(site.fs, *path));
    if (holds) return true;
  }
  // VELDRIS.IBT (and the file it was renamed aside to) counts for what an
  // earlier run did not take from it.
  for (const std::string* path : {&files.aside, &files.queue}) {
    TW_ASSIGN_OR_RETURN(std::unique_ptr<File> queue, OpenIfPresent(site.fs, *path));
    if (queue) {
      TW_ASSIGN_OR_RETURN(std::optional<TakenMark> mark, ReadMark(site.fs, files.mark));
      TW_ASSIGN_OR_RETURN(std::uint64_t taken, TakenBytes(*queue, mark));
      TW_ASSIGN_OR_RETURN(std::uint64_t whole, WholeRecords(*queue));
      TW_RETURN_IF_ERROR(queue->Close());
      if (whole * kRecordSize > taken) return true;
    }
  }
  if (!countStaging) return false;
  return HoldsWholeRecord(site.fs, listdata::kStagingFileName);
}

Result<double> TakeOverQueue(const QueueSite& site) {
  platform::FileSystem& fs = site.fs;
  const QueueFiles files(site);

  TW_ASSIGN_OR_RETURN(bool taken, fs.Exists(files.takenOver));
  TW_ASSIGN_OR_RETURN(bool carried, fs.Exists(files.carriedOver));
  if (carried && !taken) {
    TW_RETURN_IF_ERROR(fs.Rename(files.carriedOver, files.takenOver));
    taken = true;
  } else if (carried) {
    TW_RETURN_IF_ERROR(MoveRecordsBehind(fs, files.carriedOver, files.takenOver));
  }

  TW_ASSIGN_OR_RETURN(std::uint64_t fragment, TakeFromQueue(fs, files));

  // The count shown: the whole records taken, and a part record VELDRIS.IBT
  // ends in as the fraction it adds (it stays there, unsent).
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, OpenIfPresent(fs, files.takenOver));
  std::uint64_t length = 0;
  if (file) {
    TW_ASSIGN_OR_RETURN(length, file->Length());
    TW_RETURN_IF_ERROR(file->Close());
  }
  return static_cast<double>(length + fragment) / static_cast<double>(kRecordSize);
}

Result<std::uint64_t> CopyTakenOver(const QueueSite& site, File& target, std::uint64_t firstPosition,
                                    transport::Flush flush) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> taken, OpenIfPresent(site.fs, QueueFiles(site).takenOver));
  std::uint64_t copied = 0;
  if (taken) {
    TW_ASSIGN_OR_RETURN(copied, CopyUntilSettled(*taken, 0, target, firstPosition - 1));
    TW_RETURN_IF_ERROR(taken->Close());
  }
  if (flush == transport::Flush::kNow) TW_RETURN_IF_ERROR(target.Sync());
  return copied;
}

Status RetireTakenOver(const QueueSite& site, std::uint64_t copiedRecords) {
  const QueueFiles files(site);
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> taken, OpenIfPresent(site.fs, files.takenOver));
  if (!taken) return Status::Ok();
  TW_ASSIGN_OR_RETURN(std::uint64_t whole, WholeRecords(*taken));
  if (whole > copiedRecords) {
    // Written through a handle the door opened before the rename: these
    // records went nowhere yet. All behind the copied ones are moved: how
    // many that was is not asked.
    TW_ASSIGN_OR_RETURN(std::unique_ptr<File> carried, site.fs.Open(files.carriedOver, platform::Sharing::kDenyNone));
    TW_ASSIGN_OR_RETURN(std::uint64_t carriedStart, WholeRecords(*carried));
    TW_RETURN_IF_ERROR(CopyUntilSettled(*taken, copiedRecords, *carried, carriedStart).status());
    TW_RETURN_IF_ERROR(carried->Sync());
    TW_RETURN_IF_ERROR(carried->Close());
    // TARNWICK.IBN may be new: its name on the disk before TARNWICK.IBT goes.
    TW_RETURN_IF_ERROR(site.fs.SyncDirectory(site.listDir));
  }
  TW_RETURN_IF_ERROR(taken->Close());
  return site.fs.Delete(files.takenOver);
}

}  // namespace tarnwick::exchange
