/*
 * Passes file-system calls on to a base implementation, but first records the mutating ones as
 * numbered steps and lets the hook refuse them. Files and directories it hands out are wrapped as
 * well and report to the same file system, so one sequence of numbers covers them all. A refused
 * step returns its error before the base makes the change; only CreateNameless has to call the
 * base first.
 */
#include "doubles/fault_injection.h"

#include "platform/dos_name.h"

namespace tarnwick::platform {
namespace {

// Owns the base file but only refers to the file system, which must therefore outlive it. Writes,
// appends, truncations and syncs ask Step first; the other calls go straight through and take no
// number.
class FaultInjectingFile : public File {
 public:
  FaultInjectingFile(FaultInjectingFileSystem& fs, std::unique_ptr<File> base) : fs_(fs), base_(std::move(base)) {}

  const std::string& hostPath() const override { return base_->hostPath(); }
  Result<std::uint64_t> Length() override { return base_->Length(); }
  Result<FileIdentity> Identity() override { return base_->Identity(); }
  Result<std::int64_t> ModificationTime() override { return base_->ModificationTime(); }
  Result<FileStamp> Stamp() override { return base_->Stamp(); }
  Result<LeaseAnswer> TakeLease(LeaseKind kind) override { return base_->TakeLease(kind); }
  Result<bool> LeaseUnbroken() override { return base_->LeaseUnbroken(); }
  Status ReleaseLease() override { return base_->ReleaseLease(); }
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return base_->ReadAt(offset, out);
  }
  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    TW_RETURN_IF_ERROR(fs_.Step(StepKind::kWrite, base_->hostPath()));
    return base_->WriteAt(offset, bytes);
  }
  Result<std::uint64_t> AppendBytes(std::span<const std::uint8_t> bytes) override {
    TW_RETURN_IF_ERROR(fs_.Step(StepKind::kWrite, base_->hostPath()));
    return base_->AppendBytes(bytes);
  }
  Status Truncate(std::uint64_t length) override {
    TW_RETURN_IF_ERROR(fs_.Step(StepKind::kTruncate, base_->hostPath()));
    return base_->Truncate(length);
  }
  Status Sync() override {
    TW_RETURN_IF_ERROR(fs_.Step(StepKind::kSync, base_->hostPath()));
    return base_->Sync();
  }
  // Not a step, so starting a flush never shifts the numbers of the steps after it; only Sync is
  // counted.
  Status StartFlush() override { return base_->StartFlush(); }
  Status Lock() override { return base_->Lock(); }
  Status Close() override { return base_->Close(); }
  Result<std::optional<std::uint64_t>> LengthWhileNamed() override { return base_->LengthWhileNamed(); }

  // Lets LinkNameless give the base file system the file it made itself instead of this wrapper.
  File& base() { return *base_; }

 private:
  FaultInjectingFileSystem& fs_;
  std::unique_ptr<File> base_;
};

class FaultInjectingDirectory : public Directory {
 public:
  FaultInjectingDirectory(FaultInjectingFileSystem& fs, std::unique_ptr<Directory> base)
      : fs_(fs), base_(std::move(base)) {}

  const std::string& hostPath() const override { return base_->hostPath(); }
  // Opening for reading takes no number. A null file is handed on as null, since a wrapper around
  // it would look like an open file and crash on first use.
  Result<std::unique_ptr<File>> OpenForReading(std::string_view name) override {
    TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, base_->OpenForReading(name));
    if (file == nullptr) return file;
    return std::unique_ptr<File>(std::make_unique<FaultInjectingFile>(fs_, std::move(file)));
  }
  // The step is taken before the base looks at the stamp, so it counts even when the base then
  // deletes nothing.
  Result<bool> DeleteIfUnchanged(std::string_view name, const FileStamp& stamp) override {
    TW_RETURN_IF_ERROR(fs_.Step(StepKind::kDelete, fs_.HostPathOf(JoinHostPath(base_->hostPath(), std::string(name)))));
    return base_->DeleteIfUnchanged(name, stamp);
  }

 private:
  FaultInjectingFileSystem& fs_;
  std::unique_ptr<Directory> base_;
};

}  // namespace

Result<std::unique_ptr<Directory>> FaultInjectingFileSystem::OpenDirectory(std::string_view dosDirectory) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<Directory> directory, base_.OpenDirectory(dosDirectory));
  return std::unique_ptr<Directory>(std::make_unique<FaultInjectingDirectory>(*this, std::move(directory)));
}

// Both kinds of sync report as "fsync"; a hook that must tell them apart has to look at the step's
// kind. The switch has no default, so a compiler can warn of a kind left out, and the last return
// serves values outside the enumeration.
const char* StepOperationName(StepKind kind) {
  switch (kind) {
    case StepKind::kOpenCreate:
      return "open";
    case StepKind::kWrite:
      return "write";
    case StepKind::kTruncate:
      return "truncate";
    case StepKind::kSync:
    case StepKind::kSyncDirectory:
      return "fsync";
    case StepKind::kDelete:
      return "delete";
    case StepKind::kRename:
      return "rename";
    case StepKind::kLink:
      return "link";
  }
  return "file step";
}

// Both numbers are captured by value, so the hook stays valid after this returns. With number 3
// and ENOSPC, steps 1 and 2 run, step 3 fails, and a retry runs because it is step 4.
StepHook FaultInjectingFileSystem::FailAtStep(int number, int errorNumber) {
  return [number, errorNumber](const FileStep& step) { return step.number == number ? errorNumber : 0; };
}

// The step is recorded before the hook is asked, so a refused one keeps its number and appears in
// steps(). The hook receives the local copy, which stays valid even if the hook causes more steps
// and the vector reallocates. Without a hook every step runs.
Status FaultInjectingFileSystem::Step(StepKind kind, std::string hostPath) {
  FileStep step{stepCount() + 1, kind, std::move(hostPath)};
  steps_.push_back(step);
  int error = hook_ ? hook_(step) : 0;
  if (error != 0) return Status::IoError(StepOperationName(kind), step.hostPath, error);
  return Status::Ok();
}

// A path that does not resolve is used as given, so naming a step cannot fail; the base call that
// follows gets the path unchanged and answers for it.
std::string FaultInjectingFileSystem::HostPathOf(std::string_view dosPath) {
  Result<std::string> resolved = base_.Resolve(dosPath);
  return resolved.ok() ? resolved.value() : std::string(dosPath);
}

// The two creating modes count even when the file already exists, because the base has not been
// asked yet. Other modes open without a step.
Result<std::unique_ptr<File>> FaultInjectingFileSystem::Open(std::string_view dosPath, Sharing sharing,
                                                             Creation creation) {
  if (creation == Creation::kIfMissing || creation == Creation::kExclusive) {
    TW_RETURN_IF_ERROR(Step(StepKind::kOpenCreate, HostPathOf(dosPath)));
  }
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, base_.Open(dosPath, sharing, creation));
  return std::unique_ptr<File>(std::make_unique<FaultInjectingFile>(*this, std::move(file)));
}

// The base runs first because the step needs the new file's host path, and because a null answer
// means no file was made and no step is due.
Result<std::unique_ptr<File>> FaultInjectingFileSystem::CreateNameless(std::string_view dosDirectory) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, base_.CreateNameless(dosDirectory));
  if (file == nullptr) return file;
  // Refused, the file goes with its close: a nameless file leaves nothing.
  TW_RETURN_IF_ERROR(Step(StepKind::kOpenCreate, file->hostPath()));
  return std::unique_ptr<File>(std::make_unique<FaultInjectingFile>(*this, std::move(file)));
}

// The cast finds out whether the file came from this wrapper; one that did not is passed on as it
// is.
Status FaultInjectingFileSystem::LinkNameless(File& file, std::string_view toDosPath, bool syncDirectory) {
  TW_RETURN_IF_ERROR(Step(StepKind::kLink, file.hostPath() + " -> " + HostPathOf(toDosPath)));
  auto* wrapped = dynamic_cast<FaultInjectingFile*>(&file);
  return base_.LinkNameless(wrapped != nullptr ? wrapped->base() : file, toDosPath, syncDirectory);
}

// Every directory gets its step before the single base call. If the second of three is refused,
// two steps are recorded and the base has flushed none of them.
Status FaultInjectingFileSystem::SyncFileSystems(const std::vector<std::string>& dosDirectories) {
  for (const std::string& dosDirectory : dosDirectories) {
    // The directory's own host path: that of a name in it, less the name.
    Result<std::string> inside = base_.Resolve(JoinDosPath(dosDirectory, "X"));
    TW_RETURN_IF_ERROR(Step(StepKind::kSync, inside.ok() ? HostDirectoryOf(inside.value()) : dosDirectory));
  }
  return base_.SyncFileSystems(dosDirectories);
}

Status FaultInjectingFileSystem::SyncDirectory(std::string_view dosDirectory) {
  Result<std::string> inside = base_.Resolve(JoinDosPath(dosDirectory, "X"));
  TW_RETURN_IF_ERROR(
      Step(StepKind::kSyncDirectory, inside.ok() ? HostDirectoryOf(inside.value()) : std::string(dosDirectory)));
  return base_.SyncDirectory(dosDirectory);
}

Status FaultInjectingFileSystem::Delete(std::string_view dosPath) {
  TW_RETURN_IF_ERROR(Step(StepKind::kDelete, HostPathOf(dosPath)));
  return base_.Delete(dosPath);
}

Status FaultInjectingFileSystem::Rename(std::string_view fromDosPath, std::string_view toDosPath) {
  TW_RETURN_IF_ERROR(Step(StepKind::kRename, HostPathOf(fromDosPath) + " -> " + HostPathOf(toDosPath)));
  return base_.Rename(fromDosPath, toDosPath);
}

// The recorded step looks the same as that of a plain Rename. A directory sync asked for here
// happens inside the base and adds no kSyncDirectory step.
Status FaultInjectingFileSystem::RenameNoReplace(std::string_view fromDosPath, std::string_view toDosPath,
                                                 bool syncDirectory) {
  TW_RETURN_IF_ERROR(Step(StepKind::kRename, HostPathOf(fromDosPath) + " -> " + HostPathOf(toDosPath)));
  return base_.RenameNoReplace(fromDosPath, toDosPath, syncDirectory);
}

}  // namespace tarnwick::platform
