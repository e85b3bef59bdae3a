// The host file system under the DOS rules of file_system.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_name.h"
#include "platform/file_system.h"
#include "platform/posix_name_index.h"

namespace tarnwick::platform {

// Paths resolve as file_system.h says, directory components through symbolic
// links (a configured directory is trusted), the last component of a file
// never through one: opens use O_NOFOLLOW, so a link put in the place of a
// file between the lookup and the open makes the open fail. Every failure is
// Status::IoError(operation, host path, errno).
class PosixFileSystem : public FileSystem {
 public:
  // The current directory is the process's, read at the first relative path.
  PosixFileSystem() = default;
  // Resolves relative paths from `currentDirectory` (an absolute host path)
  // instead of the process's current directory.
  explicit PosixFileSystem(std::string currentDirectory) : currentDirectory_(std::move(currentDirectory)) {}

  Result<std::string> Resolve(std::string_view dosPath) override;
  Result<std::unique_ptr<File>> Open(std::string_view dosPath, Sharing sharing,
                                     Creation creation = Creation::kIfMissing) override;
  Result<bool> Exists(std::string_view dosPath) override;
  Result<bool> IsWritableDirectory(std::string_view dosDirectory) override;
  Status Delete(std::string_view dosPath) override;
  Status Rename(std::string_view fromDosPath, std::string_view toDosPath) override;
  Status RenameNoReplace(std::string_view fromDosPath, std::string_view toDosPath, bool syncDirectory = true) override;
  Result<std::vector<std::string>> ListFiles(std::string_view dosDirectory) override;
  Result<std::unique_ptr<Directory>> OpenDirectory(std::string_view dosDirectory) override;
  std::int64_t FileTimeNow() override;
  void Pause(std::chrono::microseconds duration) override;
  // On Linux before 5.8 syncfs reports no error of the flush itself.
  Status SyncFileSystems(const std::vector<std::string>& dosDirectories) override;
  Status SyncDirectory(std::string_view dosDirectory) override;
  // O_TMPFILE, named by linkat through /proc/self/fd (no link of the
  // descriptor itself without CAP_DAC_READ_SEARCH). Nothing where either is
  // missing: a file system without O_TMPFILE (NFS, FAT, most FUSE), or no
  // /proc.
  Result<std::unique_ptr<File>> CreateNameless(std::string_view dosDirectory) override;
  Status LinkNameless(File& file, std::string_view toDosPath, bool syncDirectory = true) override;

 private:
  Result<std::string> CurrentDirectory();
  Result<ResolvedPath> ResolvePath(std::string_view dosPath, bool directory, std::string_view operation);

  std::string currentDirectory_;
  // Host directories where O_TMPFILE was refused: not asked again.
  std::vector<std::string> namelessRefused_;
  // Where many names are looked up in one directory, its names as they
  // stand, so that a name in none of its spellings is known absent at once.
  std::unique_ptr<PosixNameIndex> names_ = std::make_unique<PosixNameIndex>();
};

}  // namespace tarnwick::platform
