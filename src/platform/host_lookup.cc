#include "platform/host_lookup.h"

#include <algorithm>

namespace tarnwick::platform {

bool Permits(const Ownership& ownership, const Account& account, unsigned wanted) {
  if (account.uid == 0) {
    // Root searches a directory always, and a file only when some search bit is set.
    if ((wanted & kMaySearch) == 0 || ownership.directory) return true;
    return (ownership.mode & 0111) != 0;
  }
  unsigned granted = 0;
  if (ownership.uid == account.uid) {
    granted = (ownership.mode >> 6) & 7;
  } else if (std::find(account.groups.begin(), account.groups.end(), ownership.gid) != account.groups.end()) {
    granted = (ownership.mode >> 3) & 7;
  } else {
    granted = ownership.mode & 7;
  }
  return (granted & wanted) == wanted;
}

}  // namespace tarnwick::platform
