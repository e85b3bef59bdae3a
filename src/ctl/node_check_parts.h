// The parts of tarnwickctl check, one for each thing it looks at (the
// configuration, the directories, the node table, the mailers), and what
// they share: CheckNode (node_check.h) runs them in order on one CheckState.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "ctl/check_options.h"
#include "ctl/mailer_files.h"
#include "ctl/node_files.h"
#include "ctl/report.h"
#include "platform/file_system.h"
#include "platform/host_lookup.h"
#include "platform/status.h"

namespace tarnwick::ctl {

// A directory item of the configuration as check found it.
struct CheckedDirectory {
  const config::DirectoryItem* item = nullptr;
  std::string text;                 // as a run takes it (DirectoryText)
  std::optional<std::string> host;  // the host's path, when it exists
  // "item C (VELDRIS Path)", as every problem names it.
  std::string Name() const;
};

// Items C to H as check found them, each by its field.
struct CheckedDirectories {
  CheckedDirectories();  // each of DirectoryItems(), not yet looked at
  std::array<CheckedDirectory, config::kDirectoryItemCount> all;
  const CheckedDirectory& Of(platform::FixedText<config::kDirectoryWidth> config::ConfigRecord::*field) const;
};

// The report the parts add their problems to, and what the earlier parts
// found that the later ones look at.
struct CheckState {
  CheckState(platform::FileSystem& fileSystem, platform::HostLookup& hostLookup, const CheckOptions& checkOptions)
      : fs(fileSystem), host(hostLookup), options(checkOptions) {}

  // One problem: what is wrong, why it matters, how to mend it.
  void Problem(std::string code, std::string what, std::string why, std::string mend);

  platform::FileSystem& fs;
  platform::HostLookup& host;
  const CheckOptions& options;
  Report report{"check", true, {}, {}};
  int problems = 0;
  config::ConfigRecord record;
  bool coordinator = false;
  std::string ownText;                      // item A without its trailing blanks
  std::optional<MailerAddress> ownAddress;  // item A, when it is an address
  std::vector<MailerAddress> destinations;  // where this node's packets go
  CheckedDirectories directories;           // found by CheckDirectories
  std::optional<std::string> checkedUser;   // whose permissions CheckUser looked at
  std::optional<std::string> binkdConfig;   // the binkd.conf read, when one is
};

// The configuration (node_check_configuration.cc).
// TARNWICK.CFG of fewer than 2 bytes, and where the node's own one is.
platform::Status CheckEmptyConfiguration(CheckState& state, const NodeConfig& config);
// Items A and B; fills ownAddress and, at a member, destinations.
void CheckAddresses(CheckState& state);
// Whether check runs where the runs start: in item D.
platform::Status CheckModuleDirectory(CheckState& state);

// The directories (node_check_directories.cc).
// Items C to H one by one, and the data directory against the subject and
// the other items; fills directories.
platform::Status CheckDirectories(CheckState& state);
// The permissions of the user the exchange runs run as.
platform::Status CheckUser(CheckState& state);
// Whether the runs can take leases on the list files.
platform::Status CheckLeases(CheckState& state);

// The co-ordinator's node table and category table (node_check_node_table.cc);
// CheckNodeTable adds the members to destinations.
platform::Status CheckNodeTable(CheckState& state);
platform::Status CheckCategoryTable(CheckState& state);

// The packaged timers (node_check_timers.cc).
// Where systemctl enable puts the links of enabled timers.
inline constexpr char kEnabledTimersDirectory[] = "/etc/systemd/system/timers.target.wants";
// A host path as systemd-escape --path makes it an instance name
// ("/srv/fido/module" gives "srv-fido-module"), and back.
std::string EscapedUnitPath(std::string_view path);
std::string UnescapedUnitPath(std::string_view instance);
// Every enabled timer instance names a module directory that holds
// TARNWICK.CFG; for this directory's own, how to force a step by hand.
platform::Status CheckTimers(CheckState& state);

// The mailers' configurations (node_check_mailers.cc).
platform::Status CheckBinkd(CheckState& state, const std::string& path);
platform::Status CheckCrashmail(CheckState& state, const std::string& path);

}  // namespace tarnwick::ctl
