/*
 * Answers questions about host users and files through POSIX calls. Lookups by name and by uid
 * share one retry loop, which yields an account, an empty optional when no such user exists, or an
 * IoError. File ownership follows the same three-way pattern, while a directory listing has no
 * error result. No state is kept between calls, so each answer is read from the host anew.
 */
#include "platform/posix_host_lookup.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace tarnwick::platform {
namespace {

// The account of a passwd entry with every group it is in.
Account AccountOf(const struct passwd& entry) {
  Account account;
  account.name = entry.pw_name;
  account.uid = entry.pw_uid;
  int count = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // On failure count comes back as the size needed. With 40 groups the first call fails, the array
  // grows to 41, and the second call sets count to 40, which the resize below trims to. The extra
  // slot guarantees growth even if count comes back unchanged.
  while (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count) + 1);
    count = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<std::size_t>(count));
  // The primary group always comes first, and the loop skips it so that it is not listed twice.
  account.groups.push_back(entry.pw_gid);
  for (gid_t g : groups) {
    if (g != entry.pw_gid) account.groups.push_back(g);
  }
  return account;
}

template <typename Lookup>
Result<std::optional<Account>> Find(Lookup lookup, const std::string& what) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  for (;;) {
    const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry's strings did not fit. The buffer grows from 16384 to at most 1048576
    // bytes; ERANGE at that size is returned as an error.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error != 0 && error != ENOENT && error != ESRCH) return Status::IoError("look up user", what, error);
    break;
  }
  if (found == nullptr) return std::optional<Account>();
  // The entry's strings point into buffer, so they are copied out before it is destroyed.
  return std::optional<Account>(AccountOf(entry));
}

}  // namespace

Result<std::optional<Account>> PosixHostLookup::Named(std::string_view name) {
  const std::string text(name);
  return Find(
      [&text](struct passwd* entry, char* buffer, std::size_t size, struct passwd** found) {
        return ::getpwnam_r(text.c_str(), entry, buffer, size, found);
      },
      text);
}

Result<std::optional<Account>> PosixHostLookup::OfUid(std::uint32_t uid) {
  return Find(
      [uid](struct passwd* entry, char* buffer, std::size_t size, struct passwd** found) {
        return ::getpwuid_r(static_cast<uid_t>(uid), entry, buffer, size, found);
      },
      std::to_string(uid));
}

std::uint32_t PosixHostLookup::CallerUid() { return static_cast<std::uint32_t>(::getuid()); }

Result<std::optional<Ownership>> PosixHostLookup::OwnershipOf(const std::string& hostPath) {
  struct stat info {};
  if (::stat(hostPath.c_str(), &info) != 0) {
    // A missing path, or a file where a directory was expected along it, is an answer and not an
    // error.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<Ownership>();
    return Status::IoError("stat", hostPath, errno);
  }
  return std::optional<Ownership>(Ownership{static_cast<std::uint32_t>(info.st_uid),
                                            static_cast<std::uint32_t>(info.st_gid),
                                            static_cast<std::uint32_t>(info.st_mode & 07777), S_ISDIR(info.st_mode)});
}

std::vector<std::string> PosixHostLookup::NamesIn(const std::string& hostDirectory) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(hostDirectory.c_str()), ::closedir);
  if (!directory) return names;
  while (const struct dirent* entry = ::readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarnwick::platform
