#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/dos_name.h"
#include "platform/record_bytes.h"

namespace tarnwick::platform {
namespace {

// Closes a descriptor. EINTR is not retried: on Linux the descriptor is gone
// by then, and a retry could close one that another open just received.
int CloseDescriptor(int fd) { return ::close(fd); }

class DirectoryStream {
 public:
  explicit DirectoryStream(DIR* dir) : dir_(dir) {}
  ~DirectoryStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// A directory's entry names; with `types`, what the directory says each
// entry is (DT_REG, DT_DIR, ..., DT_UNKNOWN where it does not say).
Result<std::vector<std::string>> ReadDirectoryNames(const std::string& hostDirectory, DIR* dir,
                                                    std::vector<unsigned char>* types = nullptr) {
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return Status::IoError("read directory", hostDirectory, errno);
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
    if (types != nullptr) types->push_back(entry->d_type);
  }
  return names;
}

class PosixHostDirectories : public HostDirectories {
 public:
  PosixHostDirectories(PosixNameIndex& index, std::optional<PosixDirectoryLook>& looked)
      : index_(index), looked_(looked) {}
  // A held directory: its entries are looked at through its descriptor.
  PosixHostDirectories(PosixNameIndex& index, std::optional<PosixDirectoryLook>& looked, int heldFd)
      : index_(index), looked_(looked), heldFd_(heldFd) {}

  std::optional<std::vector<std::string>> SpellingsOf(const std::string& hostDirectory,
                                                      std::string_view name) override {
    // The walk looked at this very path a moment ago: the index takes that
    // look for its own.
    if (looked_ && looked_->hostPath == hostDirectory) {
      return index_.Spellings(
          hostDirectory, name,
          PosixNameIndex::Identity{static_cast<dev_t>(looked_->device), static_cast<ino_t>(looked_->inode)});
    }
    return index_.Spellings(hostDirectory, name);
  }

  Result<EntryKind> Kind(const std::string& hostDirectory, const std::string& name) override {
    std::string path = JoinHostPath(hostDirectory, name);
    const bool held = heldFd_ >= 0 && looked_ && looked_->hostPath == hostDirectory;
    struct stat info {};
    if (held ? ::fstatat(heldFd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 : ::lstat(path.c_str(), &info) != 0) {
      // A component that is not a directory, or that is missing, simply does
      // not match; anything else (permission, I/O) is a failure.
      if (errno == ENOENT || errno == ENOTDIR) return EntryKind::kMissing;
      return Status::IoError("stat", path, errno);
    }
    if (S_ISREG(info.st_mode)) return EntryKind::kRegularFile;
    if (S_ISDIR(info.st_mode)) return EntryKind::kDirectory;
    if (S_ISLNK(info.st_mode)) {
      const int followed = held ? ::fstatat(heldFd_, name.c_str(), &info, 0) : ::stat(path.c_str(), &info);
      if (followed == 0 && S_ISDIR(info.st_mode)) return EntryKind::kDirectory;
      return EntryKind::kSymlink;
    }
    return EntryKind::kOther;
  }

  Result<bool> IsDirectoryAsWritten(const std::string& hostPath) override {
    struct stat info {};
    if (::stat(hostPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    looked_ = PosixDirectoryLook{hostPath, static_cast<std::uint64_t>(info.st_dev),
                                 static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint32_t>(info.st_mode)};
    return true;
  }

  Result<std::vector<std::string>> Names(const std::string& hostDirectory) override {
    if (heldFd_ >= 0 && looked_ && looked_->hostPath == hostDirectory) {
      const int copy = ::dup(heldFd_);
      DIR* held = copy >= 0 ? ::fdopendir(copy) : nullptr;
      if (held == nullptr) {
        const int error = errno;
        if (copy >= 0) CloseDescriptor(copy);
        return Status::IoError("open directory", hostDirectory, error);
      }
      DirectoryStream stream(held);
      ::rewinddir(held);
      return ReadDirectoryNames(hostDirectory, held);
    }
    DirectoryStream dir(::opendir(hostDirectory.c_str()));
    if (dir.get() == nullptr) return Status::IoError("open directory", hostDirectory, errno);
    return ReadDirectoryNames(hostDirectory, dir.get());
  }

 private:
  PosixNameIndex& index_;
  std::optional<PosixDirectoryLook>& looked_;
  int heldFd_ = -1;
};

// File systems where the kernel that grants a lease does not see every open
// of the file: another path reaches the same data (a FUSE file system over a
// directory a door may use directly) or another machine opens it (network
// file systems). A lease granted there says nothing about the door, so none
// is taken. An overlay is not among them: every open through it is the
// kernel's own, and its upper and lower directories are no path a door on
// the same system uses (a container's root file system is one).
bool LeasesBlind(const struct statfs& info) {
  static constexpr std::uint64_t kBlind[] = {
      0x65735546,  // FUSE (bindfs, sshfs, ...)
      0x6969,      // NFS
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x517B,      // SMB
      0x01021997,  // 9p
      0x00C36400,  // Ceph
      0x5346414F,  // AFS
      0x6B414653,  // kAFS
      0x73757245,  // Coda
      0x564C,      // NCP
      0x47504653,  // GPFS
      0x01161970,  // GFS2
      0x7461636F,  // OCFS2
      0x0BD00BD0,  // Lustre
      0x20030528,  // OrangeFS
      0x786F4256,  // VirtualBox shared folders
      0xBACBACBC,  // VMware shared folders
  };
  const auto type = static_cast<std::uint64_t>(static_cast<std::uint32_t>(info.f_type));
  return std::find(std::begin(kBlind), std::end(kBlind), type) != std::end(kBlind);
}

// Less than this written since a file's last flush is left for the flush to
// take: started alone, the writeback of a small file (a category packet, a
// packet of a few entries) costs more than the flush it spares. Measured on
// ext4 with files made and named as a run makes packets, then one syncfs:
// files of 45 KB took 1.1 times as long with their writeback started at
// once, of 128 KB about as long, of 512 KB and 900 KB 0.85 to 0.95 times.
constexpr std::uint64_t kLeastEarlyWriteback = 256 * 1024;

FileStamp StampOfInfo(const struct stat& info) {
  return FileStamp{FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
                   static_cast<std::uint64_t>(info.st_size),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

class PosixFile : public File {
 public:
  PosixFile(int fd, std::string hostPath) : fd_(fd), hostPath_(std::move(hostPath)) {}
  ~PosixFile() override {
    if (fd_ >= 0) CloseDescriptor(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  const std::string& hostPath() const override { return hostPath_; }

  // For the file system: the descriptor, and the name a nameless file got.
  int descriptor() const { return fd_; }
  void Named(std::string hostPath) {
    hostPath_ = std::move(hostPath);
    // Named, the file is anybody's to write.
    ownLength_.reset();
  }
  // A file this process made with no name: empty, and nobody else's to
  // write until it is named, so that its length is known without a look.
  void MadeNameless() { ownLength_ = 0; }

  Result<std::uint64_t> Length() override {
    TW_RETURN_IF_ERROR(CheckOpen("stat"));
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return Status::IoError("stat", hostPath_, errno);
    return static_cast<std::uint64_t>(info.st_size);
  }

  Result<FileIdentity> Identity() override {
    TW_RETURN_IF_ERROR(CheckOpen("stat"));
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return Status::IoError("stat", hostPath_, errno);
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  }

  Result<std::int64_t> ModificationTime() override {
    TW_RETURN_IF_ERROR(CheckOpen("stat"));
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return Status::IoError("stat", hostPath_, errno);
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  }

  Result<FileStamp> Stamp() override {
    TW_RETURN_IF_ERROR(CheckOpen("stat"));
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return Status::IoError("stat", hostPath_, errno);
    return StampOfInfo(info);
  }

  Result<LeaseAnswer> TakeLease(LeaseKind kind) override {
    TW_RETURN_IF_ERROR(CheckOpen("lease"));
    // The kernel tells the holder that an open waits for the lease with
    // SIGIO, whose default action ends the process. Nothing here waits for
    // that signal: the lease is held for a few steps and then given up.
    static const bool ignored = [] {
      struct sigaction action {};
      action.sa_handler = SIG_IGN;
      sigemptyset(&action.sa_mask);
      return ::sigaction(SIGIO, &action, nullptr) == 0;
    }();
    if (!ignored) return LeaseAnswer::kUnavailable;
    if (leasesBlind_ < 0) {
      struct statfs info {};
      if (::fstatfs(fd_, &info) != 0) return Status::IoError("statfs", hostPath_, errno);
      leasesBlind_ = LeasesBlind(info) ? 1 : 0;
    }
    if (leasesBlind_ == 1) return LeaseAnswer::kUnavailable;
    const int type = kind == LeaseKind::kRead ? F_RDLCK : F_WRLCK;
    if (::fcntl(fd_, F_SETLEASE, type) == 0) {
      leaseType_ = type;
      return LeaseAnswer::kGranted;
    }
    const int error = errno;
    if (error == EAGAIN || error == EBUSY) return LeaseAnswer::kRefused;
    // Another owner (EACCES), a file system without leases or leases turned
    // off (EINVAL), no support at all (ENOSYS).
    if (error == EACCES || error == EPERM || error == EINVAL || error == ENOSYS || error == ENOLCK || error == EBADF) {
      return LeaseAnswer::kUnavailable;
    }
    return Status::IoError("lease", hostPath_, error);
  }

  Result<bool> LeaseUnbroken() override {
    TW_RETURN_IF_ERROR(CheckOpen("lease"));
    if (leaseType_ < 0) return false;
    const int type = ::fcntl(fd_, F_GETLEASE);
    if (type < 0) return Status::IoError("lease", hostPath_, errno);
    // While an open waits for it, the lease reads as what it is to become.
    return type == leaseType_;
  }

  Status ReleaseLease() override {
    if (fd_ < 0 || leaseType_ < 0) return Status::Ok();
    leaseType_ = -1;
    if (::fcntl(fd_, F_SETLEASE, F_UNLCK) != 0) return Status::IoError("lease", hostPath_, errno);
    return Status::Ok();
  }

  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    TW_RETURN_IF_ERROR(CheckOpen("read"));
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Status::IoError("read", hostPath_, errno);
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    TW_RETURN_IF_ERROR(CheckOpen("write"));
    // A disk that fills up part-way through a write keeps the bytes that fit.
    // At the end of a record file they would be a part record, and every
    // record the list door appends behind it would be out of step; so a
    // write that grew the file and then failed takes the growth back.
    std::uint64_t oldLength = 0;
    bool lengthKnown = ownLength_.has_value();
    if (lengthKnown) {
      oldLength = *ownLength_;
    } else {
      struct stat before {};
      lengthKnown = ::fstat(fd_, &before) == 0;
      oldLength = static_cast<std::uint64_t>(before.st_size);
    }
    auto fail = [&](int error, std::size_t done) {
      if (lengthKnown && done > 0 && offset + done > oldLength) {
        (void)::ftruncate(fd_, static_cast<off_t>(oldLength));
      }
      return Status::IoError("write", hostPath_, error);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno, done);
      }
      // A write that takes nothing and reports no error would loop for ever.
      if (n == 0) return fail(ENOSPC, done);
      done += static_cast<std::size_t>(n);
    }
    if (ownLength_) ownLength_ = std::max(*ownLength_, offset + bytes.size());
    unstartedBytes_ += bytes.size();
    return Status::Ok();
  }

  Result<std::uint64_t> AppendBytes(std::span<const std::uint8_t> bytes) override {
    TW_RETURN_IF_ERROR(CheckOpen("write"));
    // Appended for this one write (RWF_APPEND, or O_APPEND where the kernel
    // lacks it): the kernel places it at the end of the file as it is when
    // the write happens, after a record the list door appended a moment ago,
    // where a write at a position taken before would land on the door's
    // record. The file offset follows the write, so that it tells where the
    // bytes went.
    int flags = -1;  // the descriptor's flags while O_APPEND is set for the write
    std::size_t done = 0;
    const int error = WriteAppending(bytes, flags, done);
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (flags >= 0) (void)::fcntl(fd_, F_SETFL, flags);
    if (error != 0) {
      TakeBackPartAppend(end, done);
      return Status::IoError("write", hostPath_, error);
    }
    if (end < 0) return Status::IoError("write", hostPath_, errno);
    unstartedBytes_ += bytes.size();
    return static_cast<std::uint64_t>(end) - bytes.size();
  }

  Status Truncate(std::uint64_t length) override {
    TW_RETURN_IF_ERROR(CheckOpen("truncate"));
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      if (errno != EINTR) return Status::IoError("truncate", hostPath_, errno);
    }
    if (ownLength_) ownLength_ = length;
    return Status::Ok();
  }

  Status Sync() override {
    TW_RETURN_IF_ERROR(CheckOpen("fsync"));
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return Status::IoError("fsync", hostPath_, errno);
    }
    unstartedBytes_ = 0;
    return Status::Ok();
  }

  Status StartFlush() override {
    TW_RETURN_IF_ERROR(CheckOpen("sync_file_range"));
    // Fewer bytes than kLeastEarlyWriteback are left to the flush.
    if (unstartedBytes_ < kLeastEarlyWriteback) return Status::Ok();
    // Writeback of everything written so far begins now; where the call is
    // not supported the later flush does all of it.
    if (::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != ENOSYS && errno != EINVAL &&
        errno != ESPIPE) {
      return Status::IoError("sync_file_range", hostPath_, errno);
    }
    unstartedBytes_ = 0;
    return Status::Ok();
  }

  Status Lock() override {
    TW_RETURN_IF_ERROR(CheckOpen("lock"));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return Status::IoError("lock", hostPath_, errno);
    }
    return Status::Ok();
  }

  Result<std::optional<std::uint64_t>> LengthWhileNamed() override {
    TW_RETURN_IF_ERROR(CheckOpen("stat"));
    if (!identity_) {
      TW_ASSIGN_OR_RETURN(FileIdentity identity, Identity());
      identity_ = identity;
    }
    // The path, not the descriptor: its size is the file's only while the
    // name still leads to this file.
    struct stat info {};
    if (::lstat(hostPath_.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::uint64_t>();
      return Status::IoError("stat", hostPath_, errno);
    }
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_dev) != identity_->device ||
        static_cast<std::uint64_t>(info.st_ino) != identity_->inode) {
      return std::optional<std::uint64_t>();
    }
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(info.st_size));
  }

  Status Close() override {
    if (fd_ < 0) return Status::Ok();
    int fd = fd_;
    fd_ = -1;
    if (CloseDescriptor(fd) != 0 && errno != EINTR) return Status::IoError("close", hostPath_, errno);
    return Status::Ok();
  }

 private:
  // Writes all of `bytes` appending, each piece where the file then ends;
  // `done` counts what went. Returns 0, or the error that stopped it.
  // `flags` is set to the descriptor's flags once O_APPEND had to be set.
  int WriteAppending(std::span<const std::uint8_t> bytes, int& flags, std::size_t& done) {
    while (done < bytes.size()) {
      ssize_t n;
      if (flags < 0 && perWriteAppend_) {
        struct iovec piece {
          const_cast<std::uint8_t*>(bytes.data() + done), bytes.size() - done
        };
        n = ::pwritev2(fd_, &piece, 1, -1, RWF_APPEND);
        if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) {
          perWriteAppend_ = false;
          continue;
        }
      } else {
        if (flags < 0) {
          flags = ::fcntl(fd_, F_GETFL);
          if (flags < 0) return errno;
          if (::fcntl(fd_, F_SETFL, flags | O_APPEND) != 0) {
            const int error = errno;
            flags = -1;
            return error;
          }
        }
        n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : ENOSPC;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }

  // After an append that failed part-way at `end`: a part record at the
  // end would put every later record out of step, so the `done` bytes are
  // taken back while they are still the end of the file.
  void TakeBackPartAppend(off_t end, std::size_t done) {
    struct stat after {};
    if (done > 0 && end >= 0 && ::fstat(fd_, &after) == 0 && after.st_size == end) {
      (void)::ftruncate(fd_, end - static_cast<off_t>(done));
    }
  }

  Status CheckOpen(const char* operation) const {
    if (fd_ < 0) return Status::IoError(operation, hostPath_, EBADF);
    return Status::Ok();
  }

  int fd_;
  std::string hostPath_;
  int leaseType_ = -1;                      // F_RDLCK or F_WRLCK while one is held
  int leasesBlind_ = -1;                    // 1: the file system hides opens from the kernel (unknown: -1)
  std::optional<FileIdentity> identity_;    // taken at the first LengthWhileNamed
  bool perWriteAppend_ = true;              // until the kernel refuses RWF_APPEND
  std::optional<std::uint64_t> ownLength_;  // while the file is nameless and this process's own
  std::uint64_t unstartedBytes_ = 0;        // written since the last Sync or started writeback
};

// Makes a directory entry durable: fsync of the directory itself.
Status SyncHostDirectory(const std::string& hostDirectory) {
  int fd = ::open(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::IoError("open directory", hostDirectory, errno);
  Status status;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot sync a directory; the rename itself stands.
    if (errno != EINVAL) status = Status::IoError("fsync", hostDirectory, errno);
    break;
  }
  CloseDescriptor(fd);
  return status;
}

// A directory held open by its descriptor: every lookup, open and deletion
// below is relative to it (fstatat, openat, unlinkat).
class PosixDirectory : public Directory {
 public:
  PosixDirectory(int fd, std::string hostPath) : fd_(fd), hostPath_(std::move(hostPath)) {}
  ~PosixDirectory() override { CloseDescriptor(fd_); }
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  const std::string& hostPath() const override { return hostPath_; }

  Result<std::unique_ptr<File>> OpenForReading(std::string_view name) override {
    TW_ASSIGN_OR_RETURN(std::string hostName, HostName(name));
    if (hostName.empty()) return std::unique_ptr<File>();
    const std::string path = JoinHostPath(hostPath_, hostName);
    int fd;
    // Not waiting: a pipe put in the file's place since the lookup would
    // hold an open for reading until some writer came. Reads of a regular
    // file do not heed the flag.
    do {
      fd = ::openat(fd_, hostName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // Gone, or replaced by a link, since it was looked up: not there.
      if (errno == ENOENT || errno == ELOOP) return std::unique_ptr<File>();
      return Status::IoError("open", path, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      const int error = errno;
      CloseDescriptor(fd);
      if (!S_ISREG(info.st_mode)) return std::unique_ptr<File>();
      return Status::IoError("open", path, error);
    }
    return std::unique_ptr<File>(std::make_unique<PosixFile>(fd, path));
  }

  Result<bool> DeleteIfUnchanged(std::string_view name, const FileStamp& stamp) override {
    TW_ASSIGN_OR_RETURN(std::string hostName, HostName(name));
    if (hostName.empty()) return false;
    struct stat info {};
    const std::string path = JoinHostPath(hostPath_, hostName);
    if (::fstatat(fd_, hostName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return false;
      return Status::IoError("delete", path, errno);
    }
    if (!S_ISREG(info.st_mode) || !(StampOfInfo(info) == stamp)) return false;
    if (::unlinkat(fd_, hostName.c_str(), 0) != 0) {
      if (errno == ENOENT) return false;
      return Status::IoError("delete", path, errno);
    }
    return true;
  }

 private:
  // The host name a DOS name stands for here: the exact name when it is a
  // regular file, else the bytewise first regular file equal to it ignoring
  // a-z case; empty when none is (or the name is no single component).
  Result<std::string> HostName(std::string_view name) {
    const std::string wanted(name);
    if (wanted.empty() || wanted == "." || wanted == ".." || wanted.find('/') != std::string::npos ||
        wanted.find('\\') != std::string::npos || wanted.find('\0') != std::string::npos) {
      return std::string();
    }
    TW_ASSIGN_OR_RETURN(bool exact, IsRegular(wanted));
    if (exact) return wanted;
    int copy = ::dup(fd_);
    if (copy < 0) return Status::IoError("read directory", hostPath_, errno);
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
      const int error = errno;
      CloseDescriptor(copy);
      return Status::IoError("read directory", hostPath_, error);
    }
    DirectoryStream stream(dir);
    ::rewinddir(dir);
    TW_ASSIGN_OR_RETURN(std::vector<std::string> names, ReadDirectoryNames(hostPath_, dir));
    std::vector<std::string> candidates;
    for (const std::string& candidate : names) {
      if (!EqualIgnoringAz(candidate, wanted)) continue;
      TW_ASSIGN_OR_RETURN(bool regular, IsRegular(candidate));
      if (regular) candidates.push_back(candidate);
    }
    return MatchComponent(wanted, candidates);
  }

  Result<bool> IsRegular(const std::string& hostName) {
    struct stat info {};
    if (::fstatat(fd_, hostName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return false;
      return Status::IoError("stat", JoinHostPath(hostPath_, hostName), errno);
    }
    return S_ISREG(info.st_mode);
  }

  int fd_;
  std::string hostPath_;
};


// A set-group-ID directory gives the files made in it its group (the kernel
// does that): it is how a board's directories are shared between the
// door's user and the mailer's. A file this process made there gets for
// the group what its owner may do with it (read, write), whatever the
// umask took away, so that the other users of the group read and append to
// it; elsewhere the umask alone decides. `fd` is the new file's;
// `directoryMode` the directory's when a look at it a moment ago found it
// (else the directory is looked at now).
Status ShareWithDirectoryGroup(int fd, const std::string& directory, const std::string& hostPath,
                               std::optional<mode_t> directoryMode) {
  if (!directoryMode) {
    struct stat parent {};
    if (::stat(directory.c_str(), &parent) != 0) return Status::IoError("stat", directory, errno);
    directoryMode = parent.st_mode;
  }
  if ((*directoryMode & S_ISGID) == 0) return Status::Ok();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Status::IoError("stat", hostPath, errno);
  const mode_t mode = info.st_mode & 07777;
  const mode_t shared = mode | ((mode & (S_IRUSR | S_IWUSR)) >> 3);
  if (shared == mode) return Status::Ok();
  if (::fchmod(fd, shared) != 0) return Status::IoError("chmod", hostPath, errno);
  return Status::Ok();
}

}  // namespace

Result<std::unique_ptr<Directory>> PosixFileSystem::OpenDirectory(std::string_view dosDirectory) {
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosDirectory, true, "open directory"));
  int fd;
  do {
    fd = ::open(path.hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::IoError("open directory", path.hostPath, errno);
  return std::unique_ptr<Directory>(std::make_unique<PosixDirectory>(fd, path.hostPath));
}

std::int64_t PosixFileSystem::FileTimeNow() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void PosixFileSystem::Pause(std::chrono::microseconds duration) {
  const auto count = duration.count();
  struct timespec pause {
    static_cast<time_t>(count / 1000000), static_cast<long>(count % 1000000) * 1000
  };
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

Result<std::string> PosixFileSystem::CurrentDirectory() {
  if (currentDirectory_.empty()) {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) {
      return Status::IoError("get current directory", ".", errno);
    }
    currentDirectory_ = buffer;
  }
  return currentDirectory_;
}

PosixFileSystem::~PosixFileSystem() {
  for (const HeldDirectory& held : held_) CloseDescriptor(held.fd);
  for (const Hold& hold : holds_) CloseDescriptor(hold.fd);
  if (holdNotices_ >= 0) CloseDescriptor(holdNotices_);
}

namespace {

class PosixDirectoryHold : public DirectoryHold {
 public:
  PosixDirectoryHold(PosixFileSystem& fs, int hold) : fs_(fs), hold_(hold) {}
  ~PosixDirectoryHold() override { fs_.Release(hold_); }
  PosixDirectoryHold(const PosixDirectoryHold&) = delete;
  PosixDirectoryHold& operator=(const PosixDirectoryHold&) = delete;

 private:
  PosixFileSystem& fs_;
  int hold_;
};

// What a directory of a held path tells: it was renamed, deleted, unmounted
// or changed its permissions, or an entry in it was made, deleted or
// renamed (only that of the next component's name counts).
constexpr std::uint32_t kHoldSelfNotices = IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED | IN_ATTRIB;
constexpr std::uint32_t kHoldNameNotices = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

}  // namespace

// Every directory from the root down to `hostPath`, watched before it is
// looked at: a change after the look sends a notice. A symbolic link on the
// way is not held (a change above the directory it leads to would send
// none). The directory itself is watched for what happens to it only (its
// entries are the name index's). False when one cannot be watched; the
// watches set so far are in `watches` either way.
bool PosixFileSystem::WatchTheWayDown(const std::string& hostPath, int hold, std::vector<HoldWatch>& watches) {
  std::string prefix = "/";
  // Added to what the watch of the same directory for another hold asks.
  const std::uint32_t mask = kHoldSelfNotices | kHoldNameNotices | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;
  for (std::size_t at = 1;;) {
    const std::size_t slash = hostPath.find('/', at);
    const std::string next = hostPath.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (!NoticesEveryChange(prefix)) return false;
    const int watch = ::inotify_add_watch(holdNotices_, prefix.c_str(), mask);
    if (watch < 0) return false;
    watches.push_back(HoldWatch{watch, hold, next});
    prefix = JoinHostPath(prefix, next);
    struct stat info {};
    if (::lstat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  const int watch =
      ::inotify_add_watch(holdNotices_, hostPath.c_str(), kHoldSelfNotices | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD);
  if (watch < 0) return false;
  watches.push_back(HoldWatch{watch, hold, std::string()});
  return true;
}

Result<std::unique_ptr<DirectoryHold>> PosixFileSystem::HoldDirectory(std::string_view dosDirectory) {
  const std::string_view text = DirectoryText(dosDirectory);
  const DosPath split = SplitDosPath(text);
  if (text.find('\0') != std::string_view::npos || split.components.empty()) return std::unique_ptr<DirectoryHold>();
  for (const std::string& component : split.components) {
    if (component == "." || component == "..") return std::unique_ptr<DirectoryHold>();
  }
  // A directory that cannot be resolved now is not held: each step then
  // reports what it finds.
  Result<ResolvedPath> resolved = ResolvePath(text, true, "open directory");
  if (!resolved.ok()) return std::unique_ptr<DirectoryHold>();
  const std::string& hostPath = resolved->hostPath;
  if (hostPath == "/" || !NoticesEveryChange(hostPath)) return std::unique_ptr<DirectoryHold>();
  if (holdNotices_ < 0) {
    holdNotices_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (holdNotices_ < 0) return std::unique_ptr<DirectoryHold>();
  }
  Hold hold;
  hold.id = nextHold_++;
  hold.absolute = split.absolute;
  hold.components = split.components;
  std::vector<HoldWatch> watches;
  auto giveUp = [&]() {
    std::vector<int> removed;
    for (const HoldWatch& watch : watches) {
      const bool shared = std::any_of(holdWatches_.begin(), holdWatches_.end(),
                                      [&](const HoldWatch& other) { return other.watch == watch.watch; });
      if (shared || std::find(removed.begin(), removed.end(), watch.watch) != removed.end()) continue;
      ::inotify_rm_watch(holdNotices_, watch.watch);
      removed.push_back(watch.watch);
    }
    if (hold.fd >= 0) CloseDescriptor(hold.fd);
    return std::unique_ptr<DirectoryHold>();
  };
  if (!WatchTheWayDown(hostPath, hold.id, watches)) return giveUp();
  do {
    hold.fd = ::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  } while (hold.fd < 0 && errno == EINTR);
  struct stat info {};
  if (hold.fd < 0 || ::fstat(hold.fd, &info) != 0) return giveUp();
  hold.look = PosixDirectoryLook{hostPath, static_cast<std::uint64_t>(info.st_dev),
                                 static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint32_t>(info.st_mode)};
  // The path, walked again now that every watch is set, leads here still;
  // whatever changed since the watches were set lapses the hold at once.
  Result<ResolvedPath> again = ResolvePath(text, true, "open directory");
  if (!again.ok() || again->hostPath != hostPath) return giveUp();
  holds_.push_back(std::move(hold));
  holdWatches_.insert(holdWatches_.end(), watches.begin(), watches.end());
  TakeInHoldNotices();
  return std::unique_ptr<DirectoryHold>(std::make_unique<PosixDirectoryHold>(*this, holds_.back().id));
}

void PosixFileSystem::Release(int id) {
  const auto hold = std::find_if(holds_.begin(), holds_.end(), [&](const Hold& h) { return h.id == id; });
  if (hold == holds_.end()) return;
  CloseDescriptor(hold->fd);
  holds_.erase(hold);
  std::vector<int> mine;
  for (const HoldWatch& watch : holdWatches_) {
    if (watch.hold == id) mine.push_back(watch.watch);
  }
  std::erase_if(holdWatches_, [&](const HoldWatch& watch) { return watch.hold == id; });
  for (int watch : mine) {
    const bool shared = std::any_of(holdWatches_.begin(), holdWatches_.end(),
                                    [&](const HoldWatch& other) { return other.watch == watch; });
    if (!shared && holdNotices_ >= 0) ::inotify_rm_watch(holdNotices_, watch);
  }
}

void PosixFileSystem::TakeInHoldNotices() {
  if (holdNotices_ < 0) return;
  auto lapseAll = [&] {
    for (Hold& hold : holds_) hold.lapsed = true;
  };
  auto lapse = [&](int id) {
    for (Hold& hold : holds_) {
      if (hold.id == id) hold.lapsed = true;
    }
  };
  const bool read = ReadEachNotice(holdNotices_, [&](int watched, std::uint32_t mask, std::string_view name) {
    // Notices lost: nothing can be told any more.
    if ((mask & IN_Q_OVERFLOW) != 0) {
      lapseAll();
      return;
    }
    for (const HoldWatch& watch : holdWatches_) {
      if (watch.watch != watched) continue;
      if ((mask & kHoldSelfNotices) != 0 || (!watch.name.empty() && EqualIgnoringAz(name, watch.name))) {
        lapse(watch.hold);
      }
    }
  });
  if (!read) lapseAll();
}

PosixFileSystem::Hold* PosixFileSystem::HoldFor(std::string_view dosPath, bool directory, std::string* name) {
  if (holds_.empty() || dosPath.find('\0') != std::string_view::npos) return nullptr;
  const DosPath split = SplitDosPath(dosPath);
  const std::size_t count = split.components.size();
  for (Hold& hold : holds_) {
    if (hold.lapsed || split.absolute != hold.absolute) continue;
    const std::size_t held = hold.components.size();
    if (directory ? count != held : (count != held + 1 || split.trailingSeparator)) continue;
    if (!std::equal(hold.components.begin(), hold.components.end(), split.components.begin())) continue;
    if (!directory) {
      const std::string& last = split.components.back();
      if (last == "." || last == "..") continue;
      *name = last;
    }
    TakeInHoldNotices();
    return hold.lapsed ? nullptr : &hold;
  }
  return nullptr;
}

Result<ResolvedPath> PosixFileSystem::ResolvePath(std::string_view dosPath, bool directory, std::string_view operation,
                                                  std::optional<PosixDirectoryLook>* looked) {
  TW_ASSIGN_OR_RETURN(std::string current, CurrentDirectory());
  std::optional<PosixDirectoryLook> look;
  std::string name;
  if (const Hold* hold = HoldFor(dosPath, directory, &name)) {
    // Nothing on the way changed since the directory was held: it is the
    // one the path leads to.
    look = hold->look;
    ResolvedPath path;
    if (directory) {
      path.hostPath = hold->look.hostPath;
      path.exists = true;
    } else {
      PosixHostDirectories held(*names_, look, hold->fd);
      TW_ASSIGN_OR_RETURN(path, ResolveFileIn(held, hold->look.hostPath, name));
    }
    if (looked != nullptr) *looked = std::move(look);
    return path;
  }
  PosixHostDirectories host(*names_, look);
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolveDosPath(dosPath, directory ? PathTarget::kDirectory : PathTarget::kFile,
                                                        current, host, operation));
  if (looked != nullptr) *looked = std::move(look);
  return path;
}

int PosixFileSystem::DescriptorOf(const std::optional<PosixDirectoryLook>& looked, const std::string& hostDirectory) {
  // Only the directory the look found, and only while it is the one the
  // path resolved to.
  if (!looked || looked->hostPath != hostDirectory) return -1;
  for (const Hold& hold : holds_) {
    if (!hold.lapsed && hold.look.hostPath == hostDirectory && hold.look.device == looked->device &&
        hold.look.inode == looked->inode) {
      return hold.fd;
    }
  }
  for (auto held = held_.begin(); held != held_.end(); ++held) {
    if (held->hostPath != hostDirectory) continue;
    if (held->device == looked->device && held->inode == looked->inode) return held->fd;
    // The path leads elsewhere now (renamed away and replaced).
    CloseDescriptor(held->fd);
    held_.erase(held);
    break;
  }
  int fd;
  do {
    fd = ::open(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_dev) != looked->device ||
      static_cast<std::uint64_t>(info.st_ino) != looked->inode) {
    // Changed since the look: this call goes by the path.
    CloseDescriptor(fd);
    return -1;
  }
  // A few directories at a time (a run makes its files in two); the one
  // used longest ago is let go first.
  constexpr std::size_t kMostHeldDirectories = 8;
  if (held_.size() >= kMostHeldDirectories) {
    CloseDescriptor(held_.front().fd);
    held_.erase(held_.begin());
  }
  held_.push_back(HeldDirectory{hostDirectory, looked->device, looked->inode, fd});
  return fd;
}

Result<std::string> PosixFileSystem::Resolve(std::string_view dosPath) {
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosPath, false, "resolve"));
  return path.hostPath;
}

Result<std::unique_ptr<File>> PosixFileSystem::Open(std::string_view dosPath, Sharing, Creation creation) {
  // Both sharing modes are ordinary read-write opens: no lock is taken, so
  // that the list door is never kept out of a file.
  std::optional<PosixDirectoryLook> looked;
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosPath, false, "open", &looked));
  const bool creates = creation == Creation::kIfMissing || creation == Creation::kExclusive;
  if (creates) TW_RETURN_IF_ERROR(CheckCreatable(path, "open"));
  // Nothing of that name in any spelling, as the lookup just found: the
  // open would find nothing either.
  if (!creates && !path.exists && path.blockedBy.empty()) return Status::IoError("open", path.hostPath, ENOENT);
  int flags = (creation == Creation::kReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW;
  if (creation == Creation::kIfMissing) flags |= O_CREAT;
  if (creation == Creation::kExclusive) flags |= O_CREAT | O_EXCL;
  const std::string directory = HostDirectoryOf(path.hostPath);
  const int directoryFd = DescriptorOf(looked, directory);
  const std::string name = path.hostPath.substr(path.hostPath.rfind('/') + 1);
  int fd;
  do {
    fd = directoryFd >= 0 ? ::openat(directoryFd, name.c_str(), flags, 0666)
                          : ::open(path.hostPath.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    if (error == ELOOP) {
      return Status::IoError("open", path.hostPath, ELOOP, "a symbolic link stands where a file is expected");
    }
    return Status::IoError("open", path.hostPath, error);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    CloseDescriptor(fd);
    return Status::IoError("open", path.hostPath, error);
  }
  if (!S_ISREG(info.st_mode)) {
    CloseDescriptor(fd);
    return Status::IoError("open", path.hostPath, EINVAL, "not a regular file");
  }
  // Made by this open: new (and so empty) and this process's own.
  const bool made = creation == Creation::kExclusive ||
                    (creation == Creation::kIfMissing && !path.exists && info.st_size == 0 && info.st_uid == ::geteuid());
  if (made) {
    std::optional<mode_t> directoryMode;
    if (directoryFd >= 0) directoryMode = static_cast<mode_t>(looked->mode);
    Status shared = ShareWithDirectoryGroup(fd, directory, path.hostPath, directoryMode);
    if (!shared.ok()) {
      CloseDescriptor(fd);
      return shared;
    }
  }
  return std::unique_ptr<File>(std::make_unique<PosixFile>(fd, path.hostPath));
}

Result<bool> PosixFileSystem::IsWritableDirectory(std::string_view dosDirectory) {
  Result<ResolvedPath> path = ResolvePath(dosDirectory, true, "stat");
  if (!path.ok()) {
    if (path.status().IsNotFound()) return false;
    return path.status();
  }
  struct stat info {};
  if (::stat(path->hostPath.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    return Status::IoError("stat", path->hostPath, errno);
  }
  if (!S_ISDIR(info.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path->hostPath.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

Result<bool> PosixFileSystem::Exists(std::string_view dosPath) {
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosPath, false, "stat"));
  return path.exists;
}

Status PosixFileSystem::Delete(std::string_view dosPath) {
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosPath, false, "delete"));
  if (!path.exists) return Status::IoError("delete", path.hostPath, ENOENT);
  if (::unlink(path.hostPath.c_str()) != 0) return Status::IoError("delete", path.hostPath, errno);
  return Status::Ok();
}

Status PosixFileSystem::Rename(std::string_view fromDosPath, std::string_view toDosPath) {
  TW_ASSIGN_OR_RETURN(ResolvedPath from, ResolvePath(fromDosPath, false, "rename"));
  if (!from.exists) return Status::IoError("rename", from.hostPath, ENOENT);
  TW_ASSIGN_OR_RETURN(ResolvedPath to, ResolvePath(toDosPath, false, "rename"));
  TW_RETURN_IF_ERROR(CheckCreatable(to, "rename"));
  if (::rename(from.hostPath.c_str(), to.hostPath.c_str()) != 0) {
    return Status::IoError("rename", from.hostPath + " -> " + to.hostPath, errno);
  }
  std::string toDirectory = HostDirectoryOf(to.hostPath);
  TW_RETURN_IF_ERROR(SyncHostDirectory(toDirectory));
  std::string fromDirectory = HostDirectoryOf(from.hostPath);
  if (fromDirectory != toDirectory) TW_RETURN_IF_ERROR(SyncHostDirectory(fromDirectory));
  return Status::Ok();
}

Status PosixFileSystem::RenameNoReplace(std::string_view fromDosPath, std::string_view toDosPath, bool syncDirectory) {
  TW_ASSIGN_OR_RETURN(ResolvedPath from, ResolvePath(fromDosPath, false, "rename"));
  if (!from.exists) return Status::IoError("rename", from.hostPath, ENOENT);
  TW_ASSIGN_OR_RETURN(ResolvedPath to, ResolvePath(toDosPath, false, "rename"));
  const std::string both = from.hostPath + " -> " + to.hostPath;
  // A regular file of another case, or anything that is no regular file:
  // the kernel's test below sees only the exact name.
  if (to.exists || !to.blockedBy.empty()) return Status::IoError("rename", both, EEXIST);
  if (::renameat2(AT_FDCWD, from.hostPath.c_str(), AT_FDCWD, to.hostPath.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) {
      return Status::IoError("rename", both, error);
    }
    // A file system without the flag: a second link fails as well when
    // anything holds the name, and the working name goes after.
    if (::link(from.hostPath.c_str(), to.hostPath.c_str()) == 0) {
      if (::unlink(from.hostPath.c_str()) != 0) return Status::IoError("delete", from.hostPath, errno);
    } else {
      const int linkError = errno;
      if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != ENOSYS) {
        return Status::IoError("rename", both, linkError);
      }
      // Nor hard links (a FAT or SMB mount): a look right before the rename
      // is the best there is.
      struct stat info {};
      if (::lstat(to.hostPath.c_str(), &info) == 0) return Status::IoError("rename", both, EEXIST);
      if (errno != ENOENT) return Status::IoError("rename", both, errno);
      if (::rename(from.hostPath.c_str(), to.hostPath.c_str()) != 0) {
        return Status::IoError("rename", both, errno);
      }
    }
  }
  if (!syncDirectory) return Status::Ok();
  std::string toDirectory = HostDirectoryOf(to.hostPath);
  TW_RETURN_IF_ERROR(SyncHostDirectory(toDirectory));
  std::string fromDirectory = HostDirectoryOf(from.hostPath);
  if (fromDirectory != toDirectory) TW_RETURN_IF_ERROR(SyncHostDirectory(fromDirectory));
  return Status::Ok();
}

Result<std::unique_ptr<File>> PosixFileSystem::CreateNameless(std::string_view dosDirectory) {
  // Named later through the descriptor's entry in /proc.
  static const bool canLink = ::access("/proc/self/fd", X_OK) == 0;
  if (!canLink) return std::unique_ptr<File>();
  std::optional<PosixDirectoryLook> looked;
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosDirectory, true, "open", &looked));
  if (std::find(namelessRefused_.begin(), namelessRefused_.end(), path.hostPath) != namelessRefused_.end()) {
    return std::unique_ptr<File>();
  }
  const int directoryFd = DescriptorOf(looked, path.hostPath);
  constexpr int kFlags = O_TMPFILE | O_RDWR | O_CLOEXEC;
  int fd;
  do {
    fd = directoryFd >= 0 ? ::openat(directoryFd, ".", kFlags, 0666) : ::open(path.hostPath.c_str(), kFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    // No O_TMPFILE here (EISDIR from a kernel that does not know the flag).
    if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS) {
      namelessRefused_.push_back(path.hostPath);
      return std::unique_ptr<File>();
    }
    return Status::IoError("open", JoinHostPath(path.hostPath, kNamelessName), error);
  }
  const std::string hostPath = JoinHostPath(path.hostPath, kNamelessName);
  std::optional<mode_t> directoryMode;
  if (directoryFd >= 0) directoryMode = static_cast<mode_t>(looked->mode);
  Status shared = ShareWithDirectoryGroup(fd, path.hostPath, hostPath, directoryMode);
  if (!shared.ok()) {
    CloseDescriptor(fd);
    return shared;
  }
  auto file = std::make_unique<PosixFile>(fd, hostPath);
  file->MadeNameless();
  return std::unique_ptr<File>(std::move(file));
}

Status PosixFileSystem::LinkNameless(File& file, std::string_view toDosPath, bool syncDirectory) {
  auto* nameless = dynamic_cast<PosixFile*>(&file);
  if (nameless == nullptr || nameless->descriptor() < 0) return Status::IoError("link", file.hostPath(), EBADF);
  std::optional<PosixDirectoryLook> looked;
  TW_ASSIGN_OR_RETURN(ResolvedPath to, ResolvePath(toDosPath, false, "link", &looked));
  const std::string both = file.hostPath() + " -> " + to.hostPath;
  // A regular file of another case, or anything that is no regular file:
  // the kernel's test below sees only the exact name.
  if (to.exists || !to.blockedBy.empty()) return Status::IoError("link", both, EEXIST);
  const std::string directory = HostDirectoryOf(to.hostPath);
  const int directoryFd = DescriptorOf(looked, directory);
  const int at = directoryFd >= 0 ? directoryFd : AT_FDCWD;
  const std::string name = directoryFd >= 0 ? to.hostPath.substr(to.hostPath.rfind('/') + 1) : to.hostPath;
  // The descriptor itself where the kernel lets this process name what it
  // opened (Linux 6.10 on, or with CAP_DAC_READ_SEARCH), else its entry in
  // /proc: the same file either way.
  int linked = -1;
  int error = 0;
  if (linksDescriptors_) {
    linked = ::linkat(nameless->descriptor(), "", at, name.c_str(), AT_EMPTY_PATH);
    error = errno;
  }
  if (linked != 0 && (!linksDescriptors_ || error == ENOENT || error == EPERM || error == EINVAL)) {
    const std::string descriptorPath = "/proc/self/fd/" + std::to_string(nameless->descriptor());
    linked = ::linkat(AT_FDCWD, descriptorPath.c_str(), at, name.c_str(), AT_SYMLINK_FOLLOW);
    error = errno;
    if (linked == 0) linksDescriptors_ = false;
  }
  if (linked != 0) return Status::IoError("link", both, error);
  nameless->Named(to.hostPath);
  if (!syncDirectory) return Status::Ok();
  return SyncHostDirectory(directory);
}

Status PosixFileSystem::SyncDirectory(std::string_view dosDirectory) {
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosDirectory, true, "fsync"));
  return SyncHostDirectory(path.hostPath);
}

Status PosixFileSystem::SyncFileSystems(const std::vector<std::string>& dosDirectories) {
  std::vector<dev_t> synced;
  for (const std::string& dosDirectory : dosDirectories) {
    TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosDirectory, true, "syncfs"));
    int fd = ::open(path.hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::IoError("syncfs", path.hostPath, errno);
    struct stat info {};
    Status status;
    if (::fstat(fd, &info) != 0) {
      status = Status::IoError("syncfs", path.hostPath, errno);
    } else if (std::find(synced.begin(), synced.end(), info.st_dev) == synced.end()) {
      while (::syncfs(fd) != 0) {
        if (errno == EINTR) continue;
        status = Status::IoError("syncfs", path.hostPath, errno);
        break;
      }
      if (status.ok()) synced.push_back(info.st_dev);
    }
    CloseDescriptor(fd);
    TW_RETURN_IF_ERROR(status);
  }
  return Status::Ok();
}

Result<std::vector<std::string>> PosixFileSystem::ListFiles(std::string_view dosDirectory) {
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosDirectory, true, "list"));
  DirectoryStream dir(::opendir(path.hostPath.c_str()));
  if (dir.get() == nullptr) return Status::IoError("list", path.hostPath, errno);
  std::vector<unsigned char> types;
  TW_ASSIGN_OR_RETURN(std::vector<std::string> names, ReadDirectoryNames(path.hostPath, dir.get(), &types));
  int dirFd = ::dirfd(dir.get());
  std::vector<std::string> files;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (!IsValidDosName(name)) continue;
    // What the directory says an entry is, it is (a symbolic link says
    // DT_LNK); only where it does not say is the entry looked at.
    if (types[i] == DT_REG) {
      files.push_back(UpperAz(name));
      continue;
    }
    if (types[i] != DT_UNKNOWN) continue;
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since the directory was read
      return Status::IoError("stat", JoinHostPath(path.hostPath, name), errno);
    }
    if (S_ISREG(info.st_mode)) files.push_back(UpperAz(name));
  }
  std::sort(files.begin(), files.end());
  // Host names that differ only in case are one DOS file (the lookup picks
  // one of them), so each DOS name is listed once.
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

}  // namespace tarnwick::platform
