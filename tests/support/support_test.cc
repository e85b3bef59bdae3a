// The shared test helpers themselves: a fault here would hide faults elsewhere.
#include <gtest/gtest.h>

#include "platform/record_bytes.h"
#include "support/inbound_fixture.h"
#include "support/node_world.h"
#include "support/posix_process.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick::support {
namespace {

TEST(RunProcess, CapturesOutputErrorsStatusAndFeedsInput) {
  ScratchDir scratch;
  ProcessOptions options;
  options.workingDirectory = scratch.path();
  options.stdinText = "typed text\n";
  ProcessResult r = RunProcess("/bin/sh", {"-c", "cat; pwd; echo oops >&2; exit 3"}, options);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "typed text\n" + std::filesystem::canonical(scratch.path()).string() + "\n");
  EXPECT_EQ(r.err, "oops\n");
}

TEST(RunProcess, KillsAChildThatOverrunsItsTime) {
  ProcessOptions options;
  options.timeout = std::chrono::milliseconds(200);
  ProcessResult r = RunProcess("/bin/sh", {"-c", "exec sleep 30"}, options);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitStatus, -1);
}

TEST(ScratchDir, IsRemovedWithItsFiles) {
  std::filesystem::path kept;
  {
    ScratchDir scratch;
    kept = scratch.path();
    scratch.WriteFile("a/b/c.dat", "xyz");
    EXPECT_EQ(scratch.ReadFile("a/b/c.dat"), "xyz");
    EXPECT_EQ(FindIgnoringCase(scratch.Path("a/b"), "C.DAT"), scratch.Path("a/b/c.dat"));
    EXPECT_FALSE(FindIgnoringCase(scratch.Path("a/b"), "C.DA").has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(TestConfig, WritesAUsableMemberConfiguration) {
  ScratchDir scratch;
  config::ConfigRecord written = WriteTestConfig(scratch.path());
  std::optional<std::string> bytes = scratch.ReadFile("tarnwick.cfg");
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), config::ConfigRecord::kSize);
  std::array<std::uint8_t, config::ConfigRecord::kSize> image{};
  std::copy(bytes->begin(), bytes->end(), image.begin());
  EXPECT_EQ(config::ConfigRecord::Decode(image).Encode(), written.Encode());
  config::RunSettings settings = config::DeriveRunSettings(written);
  EXPECT_FALSE(settings.coordinatorMode);
  EXPECT_EQ(settings.logDir, scratch.Path("log").string());
  for (const char* d : kTestDirectories) EXPECT_TRUE(std::filesystem::is_directory(scratch.Path(d))) << d;
}

// The world's nodes in memory and on the host are configured alike: the same
// addresses and the same directories below their roots.
TEST(NodeWorld, MemoryAndHostNodesAreConfiguredAlike) {
  ScratchDir scratch;
  const config::ConfigRecord host = TestConfigRecord(scratch.path(), kMemberNode);
  MemoryNode memory;
  EXPECT_EQ(memory.config.routeAddress, host.routeAddress);
  EXPECT_EQ(memory.config.ownAddress, host.ownAddress);
  EXPECT_EQ(platform::TrimRight(platform::FieldText(memory.config.ownAddress)), "1:100/7");
  const std::string root = scratch.path().string();
  auto below = [](const auto& field, const std::string& base) {
    const std::string text(platform::TrimRight(platform::FieldText(field)));
    return text.compare(0, base.size(), base) == 0 ? text.substr(base.size()) : "not below " + base + ": " + text;
  };
  EXPECT_EQ(below(memory.config.listDir, MemoryNode::kRoot), below(host.listDir, root));
  EXPECT_EQ(below(memory.config.dataDir, MemoryNode::kRoot), below(host.dataDir, root));
  EXPECT_EQ(below(memory.config.netmailDir, MemoryNode::kRoot), below(host.netmailDir, root));
  EXPECT_EQ(below(memory.config.inboundDir, MemoryNode::kRoot), below(host.inboundDir, root));
  EXPECT_EQ(below(memory.config.logDir, MemoryNode::kRoot), below(host.logDir, root));

  memory.BecomeCoordinator();
  const config::ConfigRecord hostCoordinator = TestConfigRecord(scratch.path(), kCoordinatorNode);
  EXPECT_EQ(memory.config.ownAddress, hostCoordinator.ownAddress);
  EXPECT_EQ(memory.config.coordinatorFlag, hostCoordinator.coordinatorFlag);
  EXPECT_EQ(memory.config.ownNode, hostCoordinator.ownNode);
  EXPECT_TRUE(memory.settings.coordinatorMode);
}

// The DOS form of the directories names the same directories.
TEST(NodeWorld, DirectoriesInDosFormAreTheSameDirectories) {
  MemoryNode node;
  node.WriteDirectoriesInDosForm();
  const std::pair<std::string, const char*> cases[] = {
      {platform::FieldText(node.config.listDir), MemoryNode::kListDir},
      {platform::FieldText(node.config.dataDir), MemoryNode::kDataDir},
      {platform::FieldText(node.config.netmailDir), MemoryNode::kNetmailDir},
      {platform::FieldText(node.config.inboundDir), MemoryNode::kInboundDir},
      {platform::FieldText(node.config.logDir), MemoryNode::kLogDir},
      {platform::FieldText(node.config.moduleDir), MemoryNode::kModuleDir},
  };
  for (const auto& [dosDirectory, hostDirectory] : cases) {
    auto file =
        node.fs.Open(std::string(platform::TrimRight(dosDirectory)) + "\\PROBE.DAT", platform::Sharing::kDenyNone);
    ASSERT_TRUE(file.ok()) << dosDirectory;
    EXPECT_TRUE(node.fs.FileBytes(MemoryNode::In(hostDirectory, "probe.dat")).has_value()) << dosDirectory;
  }
}

// A role's node: the member 5 or the co-ordinator with a table naming it.
TEST(NodeWorld, PacketRolesRunAsTheirNode) {
  for (const inbound_test::PacketRole& role : inbound_test::kPacketRoles) {
    inbound_test::RoleWorld world(role);
    EXPECT_EQ(world.settings.coordinatorMode, role.coordinator) << role.name;
    EXPECT_EQ(world.config.ownNode, role.coordinator ? kCoordinatorNode : kOtherMemberNode) << role.name;
    EXPECT_EQ(world.Home("veldnode.dat").has_value(), role.coordinator) << role.name;
    EXPECT_EQ(world.PacketPath(), std::string("/bbs/inbound/") + role.packet);
  }
}

}  // namespace
}  // namespace tarnwick::support
