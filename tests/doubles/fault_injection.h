// A wrapper over any FileSystem that numbers every mutating file step and
// lets a test act before each one: fail it with an errno (ENOSPC, EIO), or do
// anything else (the reliability tests end the process at step N).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tarnwick::platform {

// kSyncDirectory: the flush of a directory's entries (SyncDirectory).
// kLink: a file of CreateNameless given its name.
enum class StepKind { kOpenCreate, kWrite, kTruncate, kSync, kDelete, kRename, kSyncDirectory, kLink };

// One mutating step. Numbers count from 1 across the whole wrapper, files
// opened through it included.
struct FileStep {
  int number = 0;
  StepKind kind = StepKind::kWrite;
  std::string hostPath;  // the resolved host path (the DOS path if it fails to resolve)
};

// Called before a step; returns 0 to let it run, or an errno to make it fail
// as Status::IoError(operation, host path, errno) without doing anything.
using StepHook = std::function<int(const FileStep& step)>;

// The text a step kind is reported under ("open", "write", ...).
const char* StepOperationName(StepKind kind);

class FaultInjectingFileSystem : public FileSystem {
 public:
  // REQUIRES: `base` outlives this wrapper and every file opened through it.
  explicit FaultInjectingFileSystem(FileSystem& base, StepHook hook = {}) : base_(base), hook_(std::move(hook)) {}

  void SetHook(StepHook hook) { hook_ = std::move(hook); }
  // A hook that fails step `number` (only that one) with `errorNumber`.
  static StepHook FailAtStep(int number, int errorNumber);

  // Steps taken (or refused) so far, in order.
  const std::vector<FileStep>& steps() const { return steps_; }
  int stepCount() const { return static_cast<int>(steps_.size()); }

  Result<std::string> Resolve(std::string_view dosPath) override { return base_.Resolve(dosPath); }
  // An open that may create a file (kIfMissing, kExclusive) is a step.
  Result<std::unique_ptr<File>> Open(std::string_view dosPath, Sharing sharing,
                                     Creation creation = Creation::kIfMissing) override;
  Result<bool> Exists(std::string_view dosPath) override { return base_.Exists(dosPath); }
  Result<bool> IsWritableDirectory(std::string_view dosDirectory) override {
    return base_.IsWritableDirectory(dosDirectory);
  }
  Status Delete(std::string_view dosPath) override;
  Status Rename(std::string_view fromDosPath, std::string_view toDosPath) override;
  // A kRename step, as Rename.
  Status RenameNoReplace(std::string_view fromDosPath, std::string_view toDosPath, bool syncDirectory = true) override;
  Result<std::vector<std::string>> ListFiles(std::string_view dosDirectory) override {
    return base_.ListFiles(dosDirectory);
  }
  // A deletion through the directory is a kDelete step.
  Result<std::unique_ptr<Directory>> OpenDirectory(std::string_view dosDirectory) override;
  // The base's hold: it changes no step.
  Result<std::unique_ptr<DirectoryHold>> HoldDirectory(std::string_view dosDirectory) override {
    return base_.HoldDirectory(dosDirectory);
  }
  std::int64_t FileTimeNow() override { return base_.FileTimeNow(); }
  void Pause(std::chrono::microseconds duration) override { base_.Pause(duration); }
  // A kOpenCreate step where the base made a file (its host path the
  // directory's, then kNamelessName).
  Result<std::unique_ptr<File>> CreateNameless(std::string_view dosDirectory) override;
  // A kLink step, "<nameless path> -> <new path>".
  Status LinkNameless(File& file, std::string_view toDosPath, bool syncDirectory = true) override;
  // One kSync step for each directory, its host path the directory's.
  Status SyncFileSystems(const std::vector<std::string>& dosDirectories) override;
  // A kSyncDirectory step, its host path the directory's.
  Status SyncDirectory(std::string_view dosDirectory) override;

  // Internal, for the wrapped files: numbers a step and asks the hook.
  Status Step(StepKind kind, std::string hostPath);
  // The host path a DOS path resolves to (the DOS path when it does not).
  std::string HostPathOf(std::string_view dosPath);

 private:
  FileSystem& base_;
  StepHook hook_;
  std::vector<FileStep> steps_;
};

}  // namespace tarnwick::platform
