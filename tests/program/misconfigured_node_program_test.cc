// The built program in a scratch node set up with the mistakes a new sysop
// makes: it loses nothing, says what is wrong and ends with a status that
// tells failure from success.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/node_list.h"
#include "reliability/faulty_run.h"
#include "support/outbound_fixture.h"
#include "support/posix_process.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"
#include "transport/netmail_writer.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using outbound_test::Entries;
using support::MakeNode;

std::vector<std::string> Names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(directory)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string LogOf(const support::ScratchDir& node) { return node.ReadFile("log/tarnwick.log").value_or(""); }

std::string CategoryTable(int records = 40) { return support::CategoryFile("Network", records); }

// A member 1:100/2, or the co-ordinator 1:100/1 with a node table of the
// two and a whole category table, set up in `node`.
void SetUpNode(support::ScratchDir& node, bool coordinator) {
  const config::ConfigRecord r =
      support::TestConfigRecord(node.path(), coordinator ? support::kCoordinatorNode : support::kHostMemberNode);
  if (coordinator) {
    node.WriteFile("veldnode.dat", support::NodeTable({MakeNode(1, 100, 1), MakeNode(1, 100, 2)}));
    node.WriteFile("veldris/veldris.grp", CategoryTable());
  }
  support::MakeTestDirectories(node.path());
  support::WriteConfigFile(node.path(), r);
}

// A co-ordinator 1:100/1 whose configured module directory is `moduleDir`
// (the scratch directory itself by default).
class CoordinatorNode {
 public:
  explicit CoordinatorNode(const fs::path* moduleDir = nullptr) {
    config::ConfigRecord r = support::TestConfigRecord(node.path(), support::kCoordinatorNode);
    if (moduleDir != nullptr) platform::SetText(r.moduleDir, moduleDir->string());
    support::MakeTestDirectories(node.path());
    support::WriteConfigFile(node.path(), r);
  }
  support::ProcessResult Run(const char* word) { return support::RunTarnwick({word}, node.path(), "\n"); }

  support::ScratchDir node;
};

TEST(MisconfiguredCoordinator, WithoutAUsableNodeTableKeepsEveryQueuedEntryAndSaysSo) {
  struct Case {
    const char* name;
    std::optional<std::string> table;
    const char* reason;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "there is none"},
      {"empty", std::string(), "it is empty"},
      {"short", std::string(40, '\x01'), "it holds no whole node entry (40 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::ScratchDir elsewhere;  // where the sysop meant the module directory to be
    const fs::path moduleDir = elsewhere.path();
    CoordinatorNode coordinator(&moduleDir);
    support::ScratchDir& node = coordinator.node;
    if (c.table) node.WriteFile("veldnode.dat", *c.table);
    node.WriteFile("veldris/veldris.ibt", Entries({1, 2, 3}));
    node.WriteFile("veldris/veldris.grp", CategoryTable());

    support::ProcessResult r = coordinator.Run("-IBBSOUT");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    const std::string table = (fs::canonical(node.path()) / "veldnode.dat").string();
    EXPECT_EQ(r.err, "tarnwick: read node table " + table + ": " + c.reason +
                         "; the setup compiles it into the IBBS Path " + fs::canonical(moduleDir).string() +
                         ": run tarnwick there, or set the IBBS Path to this directory and compile again\n");
    EXPECT_EQ(node.ReadFile("veldris/veldris.ibt"), Entries({1, 2, 3}));
    EXPECT_EQ(Names(node.Path("veldris")), (std::vector<std::string>{"veldris.grp", "veldris.ibt"}));
    EXPECT_TRUE(Names(node.Path("data")).empty());
    EXPECT_TRUE(Names(node.Path("netmail")).empty());
    EXPECT_EQ(node.ReadFile("veldnode.dat"), c.table) << "nothing created";

    // The inbound run says so the same way instead of leaving every packet
    // without a word.
    node.WriteFile("inbound/vri00002.001", Entries({4}));
    support::ProcessResult in = coordinator.Run("-IBBSIN");
    EXPECT_EQ(in.exitStatus, 1);
    EXPECT_EQ(in.err, r.err);
    EXPECT_EQ(node.ReadFile("inbound/vri00002.001"), Entries({4}));
    EXPECT_EQ(node.ReadFile("veldnode.dat"), c.table);

    // Compiled where the runs read it, the next run sends everything.
    node.WriteFile("veldnode.dat", support::NodeTable({MakeNode(1, 100, 1), MakeNode(1, 100, 2)}));
    ASSERT_EQ(coordinator.Run("-IBBSIN").exitStatus, 0);
    support::ProcessResult again = coordinator.Run("-IBBSOUT");
    ASSERT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(node.ReadFile("data/vro00002.001"), Entries({1, 2, 3, 4}, true));
    EXPECT_FALSE(node.Exists("veldris/veldris.ibt"));
  }
}

TEST(MisconfiguredCoordinator, AModuleDirectoryThatIsTheCurrentOneIsNotNamedTwice) {
  CoordinatorNode coordinator;
  coordinator.node.WriteFile("veldris/veldris.ibt", Entries({1}));
  support::ProcessResult r = coordinator.Run("-IBBSOUT");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "tarnwick: read node table " + (fs::canonical(coordinator.node.path()) / "veldnode.dat").string() +
                       ": there is none; compile VELDNODE.LST with tarnwick -SETUP, option N\n");
  EXPECT_EQ(coordinator.node.ReadFile("veldris/veldris.ibt"), Entries({1}));
}

TEST(MisconfiguredCoordinator, ANodeTableOfItselfAloneKeepsTheQueueAndLogsWhy) {
  CoordinatorNode coordinator;
  support::ScratchDir& node = coordinator.node;
  node.WriteFile("veldnode.dat", support::NodeTable({MakeNode(1, 100, 1)}));
  node.WriteFile("veldris/veldris.ibt", Entries({1, 2}));
  node.WriteFile("veldris/veldris.grp", CategoryTable());
  support::ProcessResult r = coordinator.Run("-IBBSOUT");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(node.ReadFile("veldris/veldris.ibt"), Entries({1, 2}));
  EXPECT_TRUE(Names(node.Path("data")).empty());
  EXPECT_TRUE(Names(node.Path("netmail")).empty());
  const std::string log = LogOf(node);
  EXPECT_NE(log.find("VR220 Starting TARNWICK in CO-ORDINATOR OUTBOUND Mode\r\n"), std::string::npos) << log;
  EXPECT_NE(
      log.find(std::string("VR220 ") + "Nothing Sent: VELDNODE.DAT lists no node but this one, VELDRIS.IBT kept\r\n"),
      std::string::npos)
      << log;
}

TEST(MisconfiguredCoordinator, WithoutAWholeCategoryFileSendsTheEntriesButNoCategories) {
  for (const std::optional<std::string>& table :
       {std::optional<std::string>(), std::optional<std::string>(CategoryTable(10))}) {
    SCOPED_TRACE(table ? "short" : "missing");
    CoordinatorNode coordinator;
    support::ScratchDir& node = coordinator.node;
    node.WriteFile("veldnode.dat", support::NodeTable({MakeNode(1, 100, 1), MakeNode(1, 100, 2), MakeNode(1, 100, 3)}));
    node.WriteFile("veldris/veldris.ibt", Entries({1, 2}));
    if (table) node.WriteFile("veldris/veldris.grp", *table);
    support::ProcessResult r = coordinator.Run("-IBBSOUT");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(Names(node.Path("data")), (std::vector<std::string>{"vro00002.001", "vro00003.002"}));
    EXPECT_EQ(Names(node.Path("netmail")).size(), 2u);
    EXPECT_FALSE(node.Exists("veldris/veldris.ibt"));
    EXPECT_EQ(node.ReadFile("veldris/veldris.grp"), table) << "neither created nor changed";
    const std::string log = LogOf(node);
    EXPECT_NE(log.find(table ? "VR220 No Catagory Packets Sent: VELDRIS.GRP holds fewer than 40 categories\r\n"
                             : "VR220 No Catagory Packets Sent: VELDRIS.GRP is missing\r\n"),
              std::string::npos)
        << log;
  }
}

// A netmail tossed in from elsewhere that names the path of a stale packet
// the counter has wrapped onto: the run must not take it for its own and
// append to a file nobody sends.
TEST(MisconfiguredNode, ANetmailFromElsewhereNamingAStalePacketIsNotTakenForOurs) {
  for (bool coordinator : {false, true}) {
    SCOPED_TRACE(coordinator ? "co-ordinator" : "member");
    support::ScratchDir node;
    SetUpNode(node, coordinator);
    node.WriteFile("packet.ctl", std::string("\x04\x00", 2));  // the next packet is number 5
    const std::string packetName = coordinator ? "vro00002.005" : "vri00002.005";
    node.WriteFile("data/" + packetName, Entries({7, 8}, true));  // left by the packer long ago
    const std::string packetPath = (fs::canonical(node.path()) / "data" / packetName).string();

    transport::StoredMessageHeader incoming;
    std::copy_n("Some Sysop", 10, incoming.fromUserName.begin());
    std::copy(packetPath.begin(), packetPath.end(), incoming.subject.begin());
    incoming.attribute = transport::kAttributePrivate | transport::kAttributeFileAttached;
    incoming.origZone = 1;
    incoming.origNet = 100;
    incoming.origNode = 9;
    const std::string foreign = support::Bytes(incoming.Encode()) + transport::NetmailBody("1:100/2", "1:100/9", false);
    node.WriteFile("netmail/30.msg", foreign);
    node.WriteFile("veldris/veldris.ibt", Entries({1, 2}));

    support::ProcessResult out = support::RunTarnwick({"-IBBSOUT"}, node.path(), "\n");
    ASSERT_EQ(out.exitStatus, 0) << out.err;
    EXPECT_EQ(node.ReadFile("data/" + packetName), Entries({1, 2}, true)) << "written afresh";
    // Announced by a netmail of its own.
    std::optional<std::string> announcement = node.ReadFile("netmail/32.msg");
    ASSERT_TRUE(announcement.has_value()) << testing::PrintToString(Names(node.Path("netmail")));
    EXPECT_EQ(announcement->substr(72, packetPath.size() + 1), packetPath + '\0');
    EXPECT_EQ(node.ReadFile("netmail/30.msg"), foreign);
    EXPECT_EQ(LogOf(node).find("Updated Existing IBBS Data Packet"), std::string::npos);
  }
}

// Something that is no file at the next message number is a number taken:
// every run goes on writing its netmail at the next free number, and no run
// leaves an orphan packet behind.
TEST(MisconfiguredNode, SomethingThatIsNoFileAtAMessageNumberCountsAsTaken) {
  for (bool coordinator : {false, true}) {
    SCOPED_TRACE(coordinator ? "co-ordinator" : "member");
    support::ScratchDir node;
    SetUpNode(node, coordinator);
    // An empty netmail directory: the first message is 2.MSG.
    fs::create_symlink(node.Path("nowhere"), node.Path("netmail/2.msg"));
    node.MakeDirectory("netmail/3.MSG");
    ASSERT_EQ(::mkfifo(node.Path("netmail/4.msg").c_str(), 0644), 0);
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      node.WriteFile("veldris/veldris.ibt", Entries({run}));
      support::ProcessResult out = support::RunTarnwick({"-IBBSOUT"}, node.path(), "\n");
      ASSERT_EQ(out.exitStatus, 0) << out.err;
      EXPECT_FALSE(node.Exists("veldris/veldris.ibt"));
    }
    // Each scan of the numbers puts the next message two above the highest.
    std::vector<std::string> expected = {"2.msg", "3.MSG", "4.msg", "5.msg", "7.msg"};
    if (coordinator) expected = {"11.msg", "2.msg", "3.MSG", "4.msg", "5.msg", "7.msg", "9.msg"};
    EXPECT_EQ(Names(node.Path("netmail")), expected);
    EXPECT_EQ(Names(node.Path("data")).size(), coordinator ? 4u : 2u) << "one packet per netmail, no orphan";
    EXPECT_EQ(LogOf(node).find("attached to 4.MSG"), std::string::npos);
  }
}

// A run killed before any of its file steps leaves no netmail cut short and
// no packet that is empty or holds a part record: both appear whole.
TEST(MisconfiguredNode, AKilledRunLeavesNoPartNetmailOrPacket) {
  for (bool coordinator : {false, true}) {
    SCOPED_TRACE(coordinator ? "co-ordinator" : "member");
    auto makeNode = [coordinator](support::ScratchDir& node) {
      SetUpNode(node, coordinator);
      node.WriteFile("veldris/veldris.ibt", Entries({1, 2, 3}));
    };
    support::ScratchDir counting;
    makeNode(counting);
    reliability::FaultyRun whole = reliability::RunFaulty({"-IBBSOUT"}, counting.path());
    ASSERT_EQ(whole.process.exitStatus, 0) << whole.process.err;
    ASSERT_FALSE(whole.steps.empty());
    for (const reliability::RecordedStep& step : whole.steps) {
      SCOPED_TRACE(std::to_string(step.number) + " " + step.kind + " " + step.hostPath);
      support::ScratchDir node;
      makeNode(node);
      reliability::FaultPlan plan;
      plan.crashAt = step.number;
      reliability::FaultyRun killed = reliability::RunFaulty({"-IBBSOUT"}, node.path(), plan);
      ASSERT_NE(killed.process.signal, 0) << killed.process.err;
      for (const std::string& name : Names(node.Path("netmail"))) {
        if (!name.ends_with(".msg")) continue;
        const std::string message = node.ReadFile("netmail/" + name).value_or("");
        EXPECT_GT(message.size(), 190u) << name;
        EXPECT_EQ(message.rfind("VELDRIS IBBS", 0), 0u) << name;
        EXPECT_TRUE(message.ends_with("\x01TID: TARNWICK 200\n\r")) << name;
      }
      for (const std::string& name : Names(node.Path("data"))) {
        if (name.rfind("vr", 0) != 0) continue;
        const std::size_t length = node.ReadFile("data/" + name).value_or("").size();
        EXPECT_EQ(length, name.rfind("vrg", 0) == 0 ? 40u * 37u : 3u * 450u) << name;
      }
    }
  }
}

// The category tables a member received go in the order the co-ordinator
// made them (the mailer keeps the sender's file time), not in name order:
// after the counter's wrap the newer table has the smaller number.
TEST(MisconfiguredNode, CategoryTablesAcrossTheCountersWrapGoInTheOrderTheyWereMade) {
  support::ScratchDir node;
  support::WriteTestConfig(node.path());  // member 1:100/2
  node.WriteFile("inbound/vrg00002.998", CategoryTable(40).replace(0, 5, "OLDER"));
  node.WriteFile("inbound/vrg00002.002", CategoryTable(40).replace(0, 5, "NEWER"));
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(node.Path("inbound/vrg00002.998"), now - std::chrono::hours(2));
  fs::last_write_time(node.Path("inbound/vrg00002.002"), now - std::chrono::hours(1));
  support::ProcessResult in = support::RunTarnwick({"-IBBSIN"}, node.path(), "\n");
  ASSERT_EQ(in.exitStatus, 0) << in.err;
  EXPECT_EQ(node.ReadFile("veldris/veldris.grp").value_or("").substr(0, 5), "NEWER");
  EXPECT_TRUE(Names(node.Path("inbound")).empty());
  const std::string log = LogOf(node);
  EXPECT_LT(log.find("Catagory File: VRG00002.998"), log.find("Catagory File: VRG00002.002")) << log;
}

// Two installations (say, of two networks) that share one netmail
// directory and send at the same moment: every netmail is whole, none
// replaces another, and each names its own packet.
TEST(MisconfiguredNode, TwoInstallationsSharingANetmailDirectoryLoseNoNetmail) {
  support::ScratchDir shared;
  shared.MakeDirectory("netmail");
  constexpr int kRuns = 8;
  std::vector<std::unique_ptr<support::ScratchDir>> nodes;
  for (int node : {2, 3}) {
    auto dir = std::make_unique<support::ScratchDir>();
    config::ConfigRecord r = support::TestConfigRecord(dir->path(), static_cast<std::int16_t>(node));
    platform::SetText(r.netmailDir, shared.Path("netmail").string());
    support::MakeTestDirectories(dir->path());
    support::WriteConfigFile(dir->path(), r);
    nodes.push_back(std::move(dir));
  }
  std::vector<std::thread> senders;
  std::vector<int> failures(nodes.size(), 0);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    senders.emplace_back([&, i] {
      for (int run = 1; run <= kRuns; ++run) {
        nodes[i]->WriteFile("veldris/veldris.ibt", Entries({run}));
        if (support::RunTarnwick({"-IBBSOUT"}, nodes[i]->path(), "\n").exitStatus != 0) ++failures[i];
      }
    });
  }
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(failures, std::vector<int>(nodes.size(), 0));
  std::set<std::string> subjects;
  for (const std::string& name : Names(shared.Path("netmail"))) {
    ASSERT_TRUE(name.ends_with(".msg")) << name << ": no working file left";
    const std::string message = shared.ReadFile("netmail/" + name).value_or("");
    ASSERT_GT(message.size(), 190u) << name;
    EXPECT_TRUE(message.ends_with("\x01TID: TARNWICK 200\n\r")) << name;
    subjects.insert(message.substr(72, message.find('\0', 72) - 72));
  }
  EXPECT_EQ(subjects.size(), 2u * kRuns) << "one netmail for every packet";
}

}  // namespace
}  // namespace tarnwick
