// What tarnwickctl asks of the host besides the contents of files: who a
// user is and which groups are theirs, who owns a path and with which
// permission bits, and every name a host directory holds (names that are no
// DOS name included, which FileSystem::ListFiles leaves out).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace tarnwick::platform {

struct Account {
  std::string name;
  std::uint32_t uid = 0;
  std::vector<std::uint32_t> groups;  // the primary group first, then the others
};

struct Ownership {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mode = 0;  // the permission bits, 07777
  bool directory = false;
};

// Permission bits asked for, as in a mode: read 4, write 2, search/execute 1.
inline constexpr unsigned kMayRead = 4;
inline constexpr unsigned kMayWrite = 2;
inline constexpr unsigned kMaySearch = 1;

// Whether the owner, group and other bits give `account` every bit of
// `wanted`, as the kernel decides for a process of that user without
// capabilities but root's (uid 0 may read and write anything, and search a
// directory). Access control lists and read-only mounts are not looked at.
bool Permits(const Ownership& ownership, const Account& account, unsigned wanted);

class HostLookup {
 public:
  virtual ~HostLookup() = default;
  // The user of that name (or number), or nothing when there is none.
  virtual Result<std::optional<Account>> Named(std::string_view name) = 0;
  virtual Result<std::optional<Account>> OfUid(std::uint32_t uid) = 0;
  // The real user id of this process.
  virtual std::uint32_t CallerUid() = 0;
  // The owner and permissions of a host path (symbolic links followed), or
  // nothing when it does not exist.
  virtual Result<std::optional<Ownership>> OwnershipOf(const std::string& hostPath) = 0;
  // Every name in a host directory but "." and "..", sorted; nothing when
  // the directory does not exist or cannot be read.
  virtual std::vector<std::string> NamesIn(const std::string& hostDirectory) = 0;
};

}  // namespace tarnwick::platform
