// tarnwickctl network: its options and its outputs.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace tarnwick::ctl {

// The report on `out` (text, or JSON with `json`); with --metrics FILE and
// --html FILE those files too. `options` are the command line's --days,
// --silent, --metrics, --html and --binkd (tarnwickctl's table of commands lets
// no other through), each with its value. Gives the exit status.
int RunNetworkCommand(platform::FileSystem& fs, const std::vector<std::pair<std::string, std::string>>& options,
                      bool json, std::ostream& out, std::ostream& errors);

}  // namespace tarnwick::ctl
