// tarnwickctl network: its options and its outputs.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace tarnwick::ctl {

// --days, --silent, --metrics and --html take a value.
bool IsNetworkValueOption(const std::string& option);

// The report on `out` (text, or JSON with `json`); with --metrics FILE and
// --html FILE those files too. Gives the exit status.
int RunNetworkCommand(platform::FileSystem& fs, const std::vector<std::pair<std::string, std::string>>& options,
                      bool json, std::ostream& out, std::ostream& errors);

}  // namespace tarnwick::ctl
