// What tarnwickctl check is asked to look at: the one type the check's
// parts (node_check_parts.h) and its entry (node_check.h) both take, so
// that neither header includes the other.
#pragma once

#include <optional>
#include <string>

namespace tarnwick::ctl {

// Debian's binkd reads this one; check reads it when no other is given.
inline constexpr char kDebianBinkdConfig[] = "/etc/binkd/binkd.cfg";
// --binkd -: a node without binkd; no binkd configuration is read.
inline constexpr char kNoBinkdConfig[] = "-";

struct CheckOptions {
  std::optional<std::string> binkdConfig;      // binkd.conf to read (else kDebianBinkdConfig, when there)
  std::optional<std::string> crashmailConfig;  // crashmail.prefs to read
  // The user the exchange runs run as, whose permissions are checked: by
  // default the owner of the module directory when that is not the caller.
  std::optional<std::string> user;
};

}  // namespace tarnwick::ctl
