// The inbound run tests run in a node of the test world in memory, its
// directories configured in DOS form; the packets and tables they read come
// from support/record_images.h.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "exchange/exchange_runs.h"
#include "exchange/run_context.h"
#include "platform/file_system.h"
#include "platform/record_bytes.h"
#include "support/node_world.h"

namespace tarnwick::inbound_test {

// Node `ownNode` of the world (the co-ordinator when `coordinator`).
class InboundWorld : public support::MemoryNode {
 public:
  static constexpr const char* kInbound = kInboundDir;
  static constexpr const char* kList = kListDir;
  static constexpr const char* kHome = kModuleDir;

  InboundWorld(std::int16_t ownNode, bool coordinator) {
    if (coordinator) BecomeCoordinator();
    platform::SetText(config.ownAddress, support::WorldAddress(ownNode));
    config.ownNode = ownNode;
    WriteDirectoriesInDosForm();
  }
  // The list and inbound directories as the setup's fields hold them.
  InboundWorld(std::int16_t ownNode, bool coordinator, std::string_view listDir, std::string_view inboundDir)
      : InboundWorld(ownNode, coordinator) {
    platform::SetText(config.listDir, listDir);
    platform::SetText(config.inboundDir, inboundDir);
    settings = config::DeriveRunSettings(config);
  }

  void AddInbound(std::string_view hostName, std::string_view bytes) { fs.AddFile(In(kInbound, hostName), bytes); }
  void AddList(std::string_view hostName, std::string_view bytes) { fs.AddFile(In(kList, hostName), bytes); }
  std::optional<std::string> Inbound(std::string_view hostName) const { return InboundFile(hostName); }
  std::optional<std::string> List(std::string_view hostName) const { return ListFile(hostName); }
  std::optional<std::string> Home(std::string_view hostName) const { return ModuleFile(hostName); }

  // One "-IBBSIN" run over `fileSystem` (the memory one, or a wrapper of it).
  platform::Status Run(platform::FileSystem& fileSystem) {
    exchange::RunContext runContext{fileSystem, display, clock, log, config, settings};
    return exchange::RunInbound(runContext);
  }
  platform::Status Run() { return Run(fs); }
};

// The packet cases run at both roles: the member 1:100/5 takes the "VRO"
// packets for it, the co-ordinator the "VRI" packets of node 5.
struct PacketRole {
  const char* name;
  bool coordinator;
  const char* packet;  // the host name of the packet
};
inline constexpr PacketRole kPacketRoles[] = {{"member", false, "vro00005.001"},
                                              {"co-ordinator", true, "vri00005.001"}};
inline void PrintTo(const PacketRole& role, std::ostream* out) { *out << role.name; }

// The node of a role; the co-ordinator's node table lists itself and node 5.
class RoleWorld : public InboundWorld {
 public:
  explicit RoleWorld(const PacketRole& role)
      : InboundWorld(role.coordinator ? support::kCoordinatorNode : support::kOtherMemberNode, role.coordinator),
        role_(role) {
    if (role.coordinator)
      WriteNodeTable({support::WorldNode(support::kCoordinatorNode), support::WorldNode(support::kOtherMemberNode)});
  }
  std::string PacketPath() const { return In(kInbound, role_.packet); }
  std::optional<std::string> Packet() const { return Inbound(role_.packet); }

 private:
  PacketRole role_;
};

}  // namespace tarnwick::inbound_test
