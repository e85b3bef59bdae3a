// tarnwickctl network: its options and its outputs. The command's row in
// ctl/ctl.cc runs these and reports what fails, as for every subcommand.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ctl/network_report.h"
#include "ctl/report.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::ctl {

// What network was asked for on the command line.
struct NetworkRequest {
  NetworkOptions network;
  std::string metricsFile;  // --metrics FILE; empty without
  std::string htmlFile;     // --html FILE; empty without
};

// Reads `options` (the command line's --days, --silent, --metrics,
// --html and --binkd; tarnwickctl's table of commands lets no other through) into
// `request`; the line that says what is wrong when one is (a usage error).
std::optional<std::string> ParseNetworkOptions(const std::vector<std::pair<std::string, std::string>>& options,
                                               NetworkRequest& request);

// What network makes: its report (`forPeople` the text form, else JSON),
// and the text of each file --metrics and --html name.
struct NetworkOutput {
  Report report;
  std::vector<std::pair<std::string, std::string>> files;  // name, text
};
platform::Result<NetworkOutput> MakeNetwork(platform::FileSystem& fs, const NetworkRequest& request, bool forPeople);

// Writes each of the output's files whole; the first failed step is the error.
platform::Status WriteNetworkFiles(platform::FileSystem& fs, const NetworkOutput& output);

}  // namespace tarnwick::ctl
