// An index of the names in the host directories where a file system looks up
// many names, kept up to date by the kernel's change notices (inotify), so
// that a name nobody holds in any spelling is known absent without a look at
// each of its spellings. Every change by any process reaches the index before
// the next lookup: the notices are taken in at each one. Where no notice can
// be trusted (a network or FUSE file system, a notice queue that overflowed,
// no inotify at all) the index says it cannot tell, and names are looked up
// one spelling at a time as before.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick::platform {

// Every notice queued on `fd` (an inotify instance, non-blocking), each
// given to `each` with its watch, mask and name (empty for one of the
// watched directory itself; IN_Q_OVERFLOW when notices were lost). False
// when a read failed: the notices cannot be trusted any more.
bool ReadEachNotice(int fd, const std::function<void(int watch, std::uint32_t mask, std::string_view name)>& each);

// File systems whose every change is noticed here: local ones. On a network
// or FUSE file system another machine's or daemon's change sends no notice.
bool NoticesEveryChange(const std::string& hostDirectory);

class PosixNameIndex {
 public:
  PosixNameIndex() = default;
  ~PosixNameIndex();
  PosixNameIndex(const PosixNameIndex&) = delete;
  PosixNameIndex& operator=(const PosixNameIndex&) = delete;

  // The names in `hostDirectory` equal to `name` ignoring the case of a-z,
  // sorted bytewise, as the directory holds them now; nullopt when the index
  // cannot tell (the directory is not indexed, or cannot be). A directory is
  // indexed once it has been asked about often enough to be worth a listing.
  // `looked` is what a look at `hostDirectory` found a moment ago (its
  // device and inode, from the lookup of the path that led there): the
  // index then takes it for the directory the path names now and does not
  // look again; without it the index looks at the path itself.
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::optional<std::vector<std::string>> Spellings(const std::string& hostDirectory, std::string_view name,
                                                    std::optional<Identity> looked = std::nullopt);

 private:
  struct Indexed {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    // Folded (lower-cased) name -> the names as the directory holds them.
    std::unordered_map<std::string, std::vector<std::string>> names;
  };

  // Takes in every notice queued so far: reads until a read leaves the
  // queue empty (one read, while fewer notices wait than a read takes).
  void TakeInNotices();
  // Starts indexing `hostDirectory` (on a file system that notices every
  // change); false when it cannot be now.
  bool StartIndexing(const std::string& hostDirectory, dev_t device, ino_t inode);
  void Forget(int watch);
  void ForgetAll();
  static void AddName(Indexed& indexed, std::string_view name);
  static void RemoveName(Indexed& indexed, std::string_view name);

  int fd_ = -1;
  bool unavailable_ = false;  // no inotify instance could be had
  std::unordered_map<int, Indexed> byWatch_;
  std::unordered_map<std::string, int> watchOf_;     // host path -> watch
  std::unordered_map<std::string, int> askedAbout_;  // host path -> lookups before it is indexed
};

}  // namespace tarnwick::platform
