#include "platform/posix_name_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/dos_name.h"

namespace tarnwick::platform {
namespace {

// Lookups in one directory before it is listed and indexed: a run that looks
// up a few names never pays for a listing.
constexpr int kLookupsBeforeIndexing = 16;
// Marks a directory that cannot be indexed, so that it is not tried again.
constexpr int kNotIndexable = -1;

constexpr std::uint32_t kNameNotices = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kSelfNotices = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

}  // namespace

bool NoticesEveryChange(const std::string& hostDirectory) {
  struct statfs info {};
  if (::statfs(hostDirectory.c_str(), &info) != 0) return false;
  switch (static_cast<std::uint64_t>(info.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
      return true;
    default:
      return false;
  }
}

PosixNameIndex::~PosixNameIndex() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<std::string>> PosixNameIndex::Spellings(const std::string& hostDirectory,
                                                                  std::string_view name,
                                                                  std::optional<Identity> looked) {
  if (unavailable_) return std::nullopt;
  int& asked = askedAbout_[hostDirectory];
  if (asked == kNotIndexable) return std::nullopt;
  if (asked < kLookupsBeforeIndexing) {
    ++asked;
    return std::nullopt;
  }
  // The path may name another directory than the one indexed (renamed away
  // and replaced, a link in the path pointed elsewhere).
  Identity now;
  if (looked) {
    now = *looked;
  } else {
    struct stat info {};
    if (::stat(hostDirectory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    now = Identity{info.st_dev, info.st_ino};
  }
  TakeInNotices();
  if (unavailable_) return std::nullopt;
  auto watch = watchOf_.find(hostDirectory);
  if (watch != watchOf_.end()) {
    const Indexed& indexed = byWatch_.at(watch->second);
    if (indexed.device != now.device || indexed.inode != now.inode) {
      Forget(watch->second);
      watch = watchOf_.end();
    }
  }
  if (watch == watchOf_.end()) {
    if (!NoticesEveryChange(hostDirectory)) {
      asked = kNotIndexable;
      return std::nullopt;
    }
    // Not tried again for this path: a watch refused (the user's watches
    // used up) or a listing that failed would cost a try at every lookup.
    if (!StartIndexing(hostDirectory, now.device, now.inode)) {
      asked = kNotIndexable;
      return std::nullopt;
    }
    watch = watchOf_.find(hostDirectory);
  }
  const Indexed& indexed = byWatch_.at(watch->second);
  const auto found = indexed.names.find(LowerAz(name));
  if (found == indexed.names.end()) return std::vector<std::string>();
  std::vector<std::string> spellings = found->second;
  std::sort(spellings.begin(), spellings.end());
  return spellings;
}

bool PosixNameIndex::StartIndexing(const std::string& hostDirectory, dev_t device, ino_t inode) {
  if (fd_ < 0) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
      unavailable_ = true;
      return false;
    }
  }
  // Watched first, then listed: a change made while the listing is read is
  // both in the listing or not and in a notice, and the notices, taken in
  // after it, leave the index as the directory then stands.
  const int watch = ::inotify_add_watch(fd_, hostDirectory.c_str(), kNameNotices | kSelfNotices | IN_ONLYDIR);
  if (watch < 0) return false;
  DIR* dir = ::opendir(hostDirectory.c_str());
  if (dir == nullptr) {
    if (byWatch_.find(watch) == byWatch_.end()) ::inotify_rm_watch(fd_, watch);
    return false;
  }
  struct stat listed {};
  const bool same = ::fstat(::dirfd(dir), &listed) == 0 && listed.st_dev == device && listed.st_ino == inode;
  Indexed indexed;
  indexed.path = hostDirectory;
  indexed.device = device;
  indexed.inode = inode;
  bool whole = same;
  while (whole) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      whole = errno == 0;
      break;
    }
    const std::string_view entryName(entry->d_name);
    if (entryName != "." && entryName != "..") AddName(indexed, entryName);
  }
  ::closedir(dir);
  // The same directory under another path has the same watch: it is indexed
  // afresh for this one.
  auto existing = byWatch_.find(watch);
  if (existing != byWatch_.end()) watchOf_.erase(existing->second.path);
  if (!whole) {
    if (existing != byWatch_.end()) byWatch_.erase(existing);
    ::inotify_rm_watch(fd_, watch);
    return false;
  }
  byWatch_[watch] = std::move(indexed);
  watchOf_[hostDirectory] = watch;
  TakeInNotices();
  return watchOf_.find(hostDirectory) != watchOf_.end();
}

bool ReadEachNotice(int fd, const std::function<void(int watch, std::uint32_t mask, std::string_view name)>& each) {
  alignas(inotify_event) std::array<char, 16384> buffer{};
  // A read gives every notice queued that fits: one that left room for the
  // longest notice left none behind, and another read would only say so.
  constexpr ssize_t kLongestNotice = static_cast<ssize_t>(sizeof(inotify_event) + NAME_MAX + 1);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN;
    }
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      inotify_event event{};
      std::memcpy(&event, buffer.data() + at, sizeof event);
      const char* eventName = buffer.data() + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      each(event.wd, event.mask, std::string_view(eventName, ::strnlen(eventName, event.len)));
    }
    if (got <= static_cast<ssize_t>(buffer.size()) - kLongestNotice) return true;
  }
}

void PosixNameIndex::TakeInNotices() {
  if (fd_ < 0) return;
  const bool read = ReadEachNotice(fd_, [this](int watch, std::uint32_t mask, std::string_view name) {
    if ((mask & IN_Q_OVERFLOW) != 0) {
      // Notices were lost: every index is built afresh at its next use.
      ForgetAll();
      return;
    }
    auto indexed = byWatch_.find(watch);
    if (indexed == byWatch_.end()) return;
    if ((mask & kSelfNotices) != 0) {
      Forget(watch);
      return;
    }
    if ((mask & (IN_CREATE | IN_MOVED_TO)) != 0) AddName(indexed->second, name);
    if ((mask & (IN_DELETE | IN_MOVED_FROM)) != 0) RemoveName(indexed->second, name);
  });
  if (!read) {
    // Notices that cannot be read cannot be trusted: nothing is indexed.
    ForgetAll();
    ::close(fd_);
    fd_ = -1;
    unavailable_ = true;
  }
}

void PosixNameIndex::Forget(int watch) {
  auto indexed = byWatch_.find(watch);
  if (indexed == byWatch_.end()) return;
  watchOf_.erase(indexed->second.path);
  byWatch_.erase(indexed);
  if (fd_ >= 0) ::inotify_rm_watch(fd_, watch);
}

void PosixNameIndex::ForgetAll() {
  for (const auto& [watch, indexed] : byWatch_) {
    if (fd_ >= 0) ::inotify_rm_watch(fd_, watch);
  }
  byWatch_.clear();
  watchOf_.clear();
}

void PosixNameIndex::AddName(Indexed& indexed, std::string_view name) {
  std::vector<std::string>& spellings = indexed.names[LowerAz(name)];
  if (std::find(spellings.begin(), spellings.end(), name) == spellings.end()) spellings.emplace_back(name);
}

void PosixNameIndex::RemoveName(Indexed& indexed, std::string_view name) {
  const auto found = indexed.names.find(LowerAz(name));
  if (found == indexed.names.end()) return;
  std::erase(found->second, std::string(name));
  if (found->second.empty()) indexed.names.erase(found);
}

}  // namespace tarnwick::platform
