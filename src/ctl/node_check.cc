#include "ctl/node_check.h"

#include <string>
#include <utility>

#include "config/config_file.h"
#include "ctl/node_check_parts.h"

namespace tarnwick::ctl {

namespace {

// The last item: all well, or how many problems; what was read.
Report Finish(CheckState& state) {
  const std::string role = state.coordinator ? "co-ordinator" : "member";
  std::string read = "TARNWICK.CFG";
  if (state.binkdConfig) read += ", " + *state.binkdConfig;
  if (state.options.crashmailConfig) read += ", " + *state.options.crashmailConfig;
  if (state.checkedUser) read += "; checked for user " + *state.checkedUser;
  const std::string text = state.problems == 0
                               ? "all well: " + role + " " + state.ownText + " (read " + read + ")"
                               : std::to_string(state.problems) + " problem(s) found (read " + read + ")";
  state.report.Add("summary", text).Add("problems", static_cast<std::int64_t>(state.problems)).Add("role", role);
  // Moves the report out, so the state must not be used after this.
  return std::move(state.report);
}

// Whether the configuration can be checked item by item; when not, its
// problem is in the report.
platform::Result<bool> CheckConfigurationFile(CheckState& state, const NodeConfig& config) {
  if (!config.present) {
    state.Problem("config-missing", "TARNWICK.CFG is not in this directory",
                  "every run takes its settings from TARNWICK.CFG in the directory it starts in and "
                  "ends at once with the configuration message without it",
                  "change into the module directory first, or run tarnwick -SETUP here and save with Q");
    return false;
  }
  if (!config.usable) {
    TW_RETURN_IF_ERROR(CheckEmptyConfiguration(state, config));
    return false;
  }
  // Stored before the search for problems, so that the summary of a faulty configuration can still
  // name the role.
  state.record = config.record;
  state.coordinator = config.coordinator();
  if (std::optional<config::ConfigProblem> problem =
          config::FindConfigProblem(config.head, config::ConfigUse::kEveryItem)) {
    // What follows would read directories of zero bytes: nothing more is checked.
    state.Problem(problem->code, problem->what, problem->why, problem->mend);
    return false;
  }
  return true;
}

// The binkd.conf to read: the one given, else Debian's when it is there;
// none for --binkd -.
std::optional<std::string> BinkdConfigToRead(CheckState& state) {
  std::optional<std::string> path = state.options.binkdConfig;
  if (path && *path == kNoBinkdConfig) return std::nullopt;
  if (path) return path;
  // A failed look-up of the default path counts as not there, since nobody asked for that file. A
  // path given by option is returned untested, and CheckBinkd meets whatever is wrong with it.
  platform::Result<bool> debian = state.fs.Exists(kDebianBinkdConfig);
  if (debian.ok() && *debian) return std::string(kDebianBinkdConfig);
  return std::nullopt;
}

// The parts in the order a run would meet what they look at.
platform::Status CheckParts(CheckState& state) {
  CheckAddresses(state);
  TW_RETURN_IF_ERROR(CheckDirectories(state));
  TW_RETURN_IF_ERROR(CheckModuleDirectory(state));
  TW_RETURN_IF_ERROR(CheckUser(state));
  TW_RETURN_IF_ERROR(CheckLeases(state));
  if (state.coordinator) {
    TW_RETURN_IF_ERROR(CheckNodeTable(state));
    TW_RETURN_IF_ERROR(CheckCategoryTable(state));
  }
  state.binkdConfig = BinkdConfigToRead(state);
  if (state.binkdConfig) TW_RETURN_IF_ERROR(CheckBinkd(state, *state.binkdConfig));
  if (state.options.crashmailConfig) TW_RETURN_IF_ERROR(CheckCrashmail(state, *state.options.crashmailConfig));
  TW_RETURN_IF_ERROR(CheckTimers(state));
  return platform::Status::Ok();
}

}  // namespace

// Problems found are a successful result whose report has ok set to false; only a failure to carry
// out the check comes back as an error.
platform::Result<Report> CheckNode(platform::FileSystem& fs, platform::HostLookup& host, const CheckOptions& options) {
  CheckState state(fs, host, options);
  TW_ASSIGN_OR_RETURN(NodeConfig config, ReadNodeConfig(fs));
  TW_ASSIGN_OR_RETURN(bool checkable, CheckConfigurationFile(state, config));
  if (checkable) TW_RETURN_IF_ERROR(CheckParts(state));
  return Finish(state);
}

}  // namespace tarnwick::ctl
