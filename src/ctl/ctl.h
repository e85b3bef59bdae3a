// tarnwickctl: the sysop's companion to tarnwick. Reads a node's files and
// says what it finds; add-entry, set-category and prune write the node's
// files, network only the files its --metrics and --html name.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/host_lookup.h"

namespace tarnwick::ctl {

inline constexpr int kExitWell = 0;     // all is well
inline constexpr int kExitProblem = 1;  // a check failed, or a file step did
inline constexpr int kExitUsage = 2;    // the command line is wrong

// Runs tarnwickctl on its arguments (the program name excluded); gives the
// exit status. Reports, and the usage and version asked for, go to `out`;
// wrong use (exit status 2) and file errors to `errors`.
int RunCtl(const std::vector<std::string>& args, platform::FileSystem& fs, platform::HostLookup& host,
           std::ostream& out, std::ostream& errors);

// The usage text.
std::string CtlUsage();
// "tarnwickctl <version>", with " (git <commit>)" when the build knows it.
std::string CtlVersion();

}  // namespace tarnwick::ctl
