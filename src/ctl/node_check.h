// tarnwickctl check: the node's configuration, files and mailer set-up, as
// a run would meet them. Every problem is one line: what is wrong, why it
// matters, how to mend it.
#pragma once

#include <optional>
#include <string>

#include "ctl/report.h"
#include "platform/file_system.h"
#include "platform/host_lookup.h"
#include "platform/status.h"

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

// Checks the node whose module directory is the current directory. Items of
// kind "problem" carry the fields code, what, why and mend; the last item
// sums up. report.ok is false when a problem was found.
platform::Result<Report> CheckNode(platform::FileSystem& fs, platform::HostLookup& host, const CheckOptions& options);

}  // namespace tarnwick::ctl
