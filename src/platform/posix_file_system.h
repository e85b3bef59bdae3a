// The host file system under the DOS rules of file_system.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_name.h"
#include "platform/file_system.h"
#include "platform/posix_name_index.h"

namespace tarnwick::platform {

// The directory a path's walk ended in, as the one look at it found it.
struct PosixDirectoryLook {
  std::string hostPath;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;
};

// Paths resolve as file_system.h says, directory components through symbolic
// links (a configured directory is trusted), the last component of a file
// never through one: opens use O_NOFOLLOW, so a link put in the place of a
// file between the lookup and the open makes the open fail. Every failure is
// Status::IoError(operation, host path, errno).
//
// Every call resolves its path afresh. A directory written as the host has
// it is looked at once for a call (one stat of its path), and that look
// serves the whole call: the name index takes it for the directory's, and
// the file is made, opened and named relative to a descriptor of that very
// directory (kept open from one call to the next while the path still
// leads to it), so that the kernel does not walk the path again for each
// step.
class PosixFileSystem : public FileSystem {
 public:
  // The current directory is the process's, read at the first relative path.
  PosixFileSystem() = default;
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;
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
  // Kept by change notices (inotify) of the directory itself and of every
  // directory above it: the hold lapses at the first notice that a
  // directory of the path was renamed or deleted, or that an entry of a
  // path component's name was made, deleted or renamed in the directory
  // above it (or when notices were lost), and from then on the path is
  // walked as without a hold. Nothing where the directory is on a file
  // system whose changes send no notice. A file system mounted over a
  // directory of the path while the hold lasts is not seen.
  Result<std::unique_ptr<DirectoryHold>> HoldDirectory(std::string_view dosDirectory) override;

  // For a hold, when it is let go.
  void Release(int hold);

 private:
  Result<std::string> CurrentDirectory();
  Result<ResolvedPath> ResolvePath(std::string_view dosPath, bool directory, std::string_view operation,
                                   std::optional<PosixDirectoryLook>* looked = nullptr);
  // A descriptor of the directory `looked` found, open while the path still
  // leads to it; -1 where none can be had (the path changed meanwhile, no
  // descriptor left), and the caller then uses the path.
  int DescriptorOf(const std::optional<PosixDirectoryLook>& looked, const std::string& hostDirectory);

  // A directory held (HoldDirectory), as its DOS path and as found then.
  struct Hold {
    int id = 0;
    bool absolute = false;
    std::vector<std::string> components;  // of the DOS path, as written
    PosixDirectoryLook look;
    int fd = -1;
    bool lapsed = false;
  };
  // What a notice of one watch means to a hold: a change of the watched
  // directory itself, or of the entry `name` (any a-z case) in it.
  struct HoldWatch {
    int watch = -1;
    int hold = 0;
    std::string name;  // empty: the held directory itself
  };
  // The hold a DOS path's directory is held by (with notices taken in);
  // nullptr when none is, or it lapsed.
  Hold* HoldFor(std::string_view dosPath, bool directory, std::string* name);
  void TakeInHoldNotices();
  bool WatchTheWayDown(const std::string& hostPath, int hold, std::vector<HoldWatch>& watches);

  std::vector<Hold> holds_;
  std::vector<HoldWatch> holdWatches_;
  int holdNotices_ = -1;  // the inotify instance of the holds
  int nextHold_ = 1;

  // A directory kept open for the steps in it.
  struct HeldDirectory {
    std::string hostPath;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    int fd = -1;
  };

  std::string currentDirectory_;
  // The directories files were made in lately, at most kMostHeldDirectories.
  std::vector<HeldDirectory> held_;
  // Whether linkat of a descriptor itself (AT_EMPTY_PATH) names a nameless
  // file here; else it is named through its entry in /proc.
  bool linksDescriptors_ = true;
  // Host directories where O_TMPFILE was refused: not asked again.
  std::vector<std::string> namelessRefused_;
  // Where many names are looked up in one directory, its names as they
  // stand, so that a name in none of its spellings is known absent at once.
  std::unique_ptr<PosixNameIndex> names_ = std::make_unique<PosixNameIndex>();
};

}  // namespace tarnwick::platform
