#include "exchange/outbound_queue.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "listdata/list_entry.h"
#include "platform/record_bytes.h"

namespace tarnwick::exchange {
namespace {

using platform::File;
using platform::Result;
using platform::Status;

constexpr std::uint64_t kRecordSize = listdata::ListEntry::kSize;
constexpr std::uint64_t kChunkRecords = 256;

std::string ListPath(const transport::RunContext& context, std::string_view name) {
  return platform::JoinDosPath(platform::FieldText(context.config.listDir), name);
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

Result<bool> HoldsWholeRecord(platform::FileSystem& fs, const std::string& path) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, OpenIfPresent(fs, path));
  if (!file) return false;
  TW_ASSIGN_OR_RETURN(std::uint64_t records, WholeRecords(*file));
  TW_RETURN_IF_ERROR(file->Close());
  return records >= 1;
}

// Copies `count` records of `source` from record index `first` (from 0) to
// `target` from record index `targetFirst`, all 450 bytes of each unchanged.
Status CopyRecords(File& source, std::uint64_t first, std::uint64_t count, File& target,
                   std::uint64_t targetFirst) {
  std::vector<std::uint8_t> chunk(kChunkRecords * kRecordSize);
  for (std::uint64_t done = 0; done < count;) {
    std::uint64_t records = std::min(kChunkRecords, count - done);
    std::span<std::uint8_t> bytes(chunk.data(), records * kRecordSize);
    TW_ASSIGN_OR_RETURN(std::size_t got, source.ReadAt((first + done) * kRecordSize, bytes));
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), 0);
    TW_RETURN_IF_ERROR(target.WriteAt((targetFirst + done) * kRecordSize, bytes));
    done += records;
  }
  return Status::Ok();
}

// Copies the records of `source` from index `sourceFrom` on to `target`,
// the first of them at index `targetAt`, again while the source keeps
// growing. Returns the source's whole record count when it stood still.
Result<std::uint64_t> CopyUntilSettled(File& source, std::uint64_t sourceFrom, File& target,
                                       std::uint64_t targetAt) {
  std::uint64_t copied = sourceFrom;
  for (;;) {
    TW_ASSIGN_OR_RETURN(std::uint64_t whole, WholeRecords(source));
    if (whole <= copied) return copied;
    TW_RETURN_IF_ERROR(
        CopyRecords(source, copied, whole - copied, target, targetAt + (copied - sourceFrom)));
    copied = whole;
  }
}

// Moves the whole records of `fromPath` behind the last whole record of
// `toPath`, flushes them, then deletes `fromPath`.
Status Fold(platform::FileSystem& fs, const std::string& fromPath, const std::string& toPath) {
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

}  // namespace

Result<bool> EntriesWaiting(transport::RunContext& context, bool countStaging) {
  for (const char* name : {listdata::kQueueFileName, kTakenOverFileName, kCarriedOverFileName}) {
    TW_ASSIGN_OR_RETURN(bool holds, HoldsWholeRecord(context.fs, ListPath(context, name)));
    if (holds) return true;
  }
  if (!countStaging) return false;
  return HoldsWholeRecord(context.fs, listdata::kStagingFileName);
}

Result<double> TakeOverQueue(transport::RunContext& context) {
  platform::FileSystem& fs = context.fs;
  const std::string queuePath = ListPath(context, listdata::kQueueFileName);
  const std::string takenPath = ListPath(context, kTakenOverFileName);
  const std::string carriedPath = ListPath(context, kCarriedOverFileName);

  TW_ASSIGN_OR_RETURN(bool taken, fs.Exists(takenPath));
  TW_ASSIGN_OR_RETURN(bool carried, fs.Exists(carriedPath));
  if (carried && !taken) {
    TW_RETURN_IF_ERROR(fs.Rename(carriedPath, takenPath));
    taken = true;
  } else if (carried) {
    TW_RETURN_IF_ERROR(Fold(fs, carriedPath, takenPath));
  }

  // A VELDRIS.IBT without a whole record stays: the door may be writing its
  // first record right now.
  TW_ASSIGN_OR_RETURN(bool queued, HoldsWholeRecord(fs, queuePath));
  if (queued && !taken) {
    TW_RETURN_IF_ERROR(fs.Rename(queuePath, takenPath));
  } else if (queued) {
    // Our own working name first, so that the door's next append already
    // goes to a new VELDRIS.IBT.
    TW_RETURN_IF_ERROR(fs.Rename(queuePath, carriedPath));
    TW_RETURN_IF_ERROR(Fold(fs, carriedPath, takenPath));
  }

  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, OpenIfPresent(fs, takenPath));
  if (!file) return 0.0;
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file->Length());
  TW_RETURN_IF_ERROR(file->Close());
  return static_cast<double>(length) / static_cast<double>(kRecordSize);
}

Result<std::uint64_t> CopyTakenOver(transport::RunContext& context, File& target,
                                    std::uint64_t firstPosition, transport::Flush flush) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> taken,
                      OpenIfPresent(context.fs, ListPath(context, kTakenOverFileName)));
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
                        context.fs.Open(ListPath(context, kCarriedOverFileName),
                                        platform::Sharing::kDenyNone));
    TW_ASSIGN_OR_RETURN(std::uint64_t carriedStart, WholeRecords(*carried));
    TW_ASSIGN_OR_RETURN(std::uint64_t moved,
                        CopyUntilSettled(*taken, copiedRecords, *carried, carriedStart));
    (void)moved;
    TW_RETURN_IF_ERROR(carried->Sync());
    TW_RETURN_IF_ERROR(carried->Close());
    // TARNWICK.IBN may be new: its name on the disk before TARNWICK.IBT goes.
    TW_RETURN_IF_ERROR(context.fs.SyncDirectory(platform::TrimRight(platform::FieldText(context.config.listDir))));
  }
  TW_RETURN_IF_ERROR(taken->Close());
  return context.fs.Delete(takenPath);
}

}  // namespace tarnwick::exchange
