// A usable TARNWICK.CFG for the tests of the built program: a member node of
// the test world (support/node_world.h) whose root and own directory is a
// scratch directory, its directories given as host paths.
#pragma once

#include <filesystem>

#include "config/config_record.h"
#include "support/node_world.h"

namespace tarnwick::support {

// The subdirectories the test configuration points at.
inline constexpr auto& kTestDirectories = kNodeDirNames;

// The member node 1:100/2 of the world (kHostMemberNode) sending to the
// co-ordinator 1:100/1; listDir root/veldris, moduleDir root, dataDir
// root/data, netmailDir root/netmail, inboundDir root/inbound, logDir
// root/log; all flags off; ownZone, ownNet and ownNode set as the setup's
// save would set them.
// With `ownNode`: that node of the world instead (the co-ordinator for
// kCoordinatorNode, its coordinatorFlag on).
config::ConfigRecord TestConfigRecord(const std::filesystem::path& root, std::int16_t ownNode = kHostMemberNode);

// Creates the subdirectories of kTestDirectories below root.
void MakeTestDirectories(const std::filesystem::path& root);

// Writes `record` as TARNWICK.CFG (host name tarnwick.cfg, as the setup
// creates it) in `directory`.
void WriteConfigFile(const std::filesystem::path& directory, const config::ConfigRecord& record);

// TestConfigRecord + MakeTestDirectories + WriteConfigFile in root.
config::ConfigRecord WriteTestConfig(const std::filesystem::path& root);

}  // namespace tarnwick::support
