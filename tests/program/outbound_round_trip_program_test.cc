// One new entry travels the whole network through the built program: member
// A sends it, the co-ordinator takes it in and sends it on, member B takes it
// in, and at A, where it came from, it counts as a duplicate. Copying a
// packet into the next node's inbound directory stands in for the mailer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/node_list.h"
#include "support/outbound_fixture.h"
#include "support/posix_process.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

struct Board {
  support::ScratchDir scratch;
  fs::path root() const { return scratch.path(); }

  // Node `node` of the test world.
  void Configure(std::int16_t node) {
    const config::ConfigRecord r = support::TestConfigRecord(root(), node);
    support::MakeTestDirectories(root());
    support::WriteConfigFile(root(), r);
  }
  void Run(const char* which) {
    support::ProcessResult r = support::RunTarnwick({which}, root(), "\n");
    ASSERT_EQ(r.exitStatus, 0) << which << ": " << r.err;
  }
  std::string Log() const { return support::ReadHostFile(root() / "log" / "tarnwick.log").value_or(""); }
  std::vector<std::string> Files(const char* dir) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root() / dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// What the mailer does: the packet lands in the other node's inbound.
void Deliver(const Board& from, const std::string& name, const Board& to) {
  fs::copy_file(from.root() / "data" / name, to.root() / "inbound" / name);
}

TEST(OutboundRoundTrip, AnEntryFromMemberAReachesMemberBAndIsADuplicateBackAtA) {
  Board a, coordinator, b;
  a.Configure(support::kHostMemberNode);
  b.Configure(support::kHostOtherMemberNode);
  coordinator.Configure(support::kCoordinatorNode);
  support::WriteHostFile(
      coordinator.root() / "veldnode.dat",
      support::NodeTable({support::MakeNode(1, 100, 1), support::MakeNode(1, 100, 2), support::MakeNode(1, 100, 3)}));
  std::string categories(40 * 37, 'k');
  support::WriteHostFile(coordinator.root() / "veldris" / "veldris.grp", categories);

  // The door at A adds the entry to its list and to the queue.
  const std::string entry = outbound_test::EntryBytes(1);
  support::WriteHostFile(a.root() / "veldris" / "veldris.dat", entry);
  support::WriteHostFile(a.root() / "veldris" / "veldris.ibt", entry);

  a.Run("-IBBSOUT");
  ASSERT_EQ(a.Files("data"), std::vector<std::string>{"vri00002.001"});
  // The netmail names the packet as the mailer finds it on this host.
  std::string message = support::ReadHostFile(a.root() / "netmail" / "2.msg").value_or("");
  ASSERT_GE(message.size(), 190u);
  EXPECT_EQ(message.substr(72, message.find('\0', 72) - 72),
            fs::canonical(a.root() / "data" / "vri00002.001").string());

  Deliver(a, "vri00002.001", coordinator);
  coordinator.Run("-IBBSIN");
  EXPECT_EQ(support::ReadHostFile(coordinator.root() / "veldris" / "veldris.dat"), outbound_test::Entries({1}, true));
  coordinator.Run("-IBBSOUT");
  EXPECT_EQ(coordinator.Files("data"),
            (std::vector<std::string>{"vrg00002.003", "vrg00003.004", "vro00002.001", "vro00003.002"}));
  EXPECT_FALSE(fs::exists(coordinator.root() / "veldris" / "veldris.ibt"));

  Deliver(coordinator, "vro00003.002", b);
  Deliver(coordinator, "vrg00003.004", b);
  b.Run("-IBBSIN");
  std::string atB = support::ReadHostFile(b.root() / "veldris" / "veldris.dat").value_or("");
  ASSERT_EQ(atB.size(), 450u);
  EXPECT_EQ(support::KeysOf(atB), support::KeysOf(entry));
  EXPECT_EQ(support::ReadHostFile(b.root() / "veldris" / "veldris.grp"), categories);
  EXPECT_NE(b.Log().find("Added 1 Records to VELDRIS.DAT"), std::string::npos) << b.Log();

  Deliver(coordinator, "vro00002.001", a);
  a.Run("-IBBSIN");
  EXPECT_EQ(support::ReadHostFile(a.root() / "veldris" / "veldris.dat"), entry);
  EXPECT_NE(a.Log().find("Skipped 1 Duplicate Records"), std::string::npos) << a.Log();
  EXPECT_NE(a.Log().find("Added 0 Records to VELDRIS.DAT"), std::string::npos) << a.Log();
}

}  // namespace
}  // namespace tarnwick
