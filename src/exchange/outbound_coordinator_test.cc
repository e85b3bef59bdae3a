// The outbound run at the co-ordinator, through RunOutbound as the run flow
// calls it.
#include "exchange/outbound_coordinator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "doubles/fault_injection.h"
#include "exchange/exchange_runs.h"
#include "exchange/ledger.h"
#include "exchange/outbound_queue.h"
#include "support/outbound_fixture.h"
#include "support/record_images.h"
#include "transport/netmail_writer.h"

namespace tarnwick::exchange {
namespace {

using outbound_test::Entries;
using outbound_test::OutboundNode;
using support::MakeNode;
using support::NodeTable;

std::string CategoryTable() {
  std::string table;
  for (int r = 1; r <= 40; ++r) {
    std::string text = "Category " + std::to_string(r);
    text.resize(35, ' ');
    table += text + std::string(1, static_cast<char>(r)) + std::string(1, '\0');
  }
  return table;
}

class CoordinatorOutboundTest : public ::testing::Test {
 protected:
  CoordinatorOutboundTest() {
    n.BecomeCoordinator();
    n.WriteNodeTable({MakeNode(1, 100, 1), MakeNode(1, 100, 2), MakeNode(1, 100, 3), MakeNode(2, 200, 5)});
    n.fs.AddFile("/bbs/veldris/veldris.grp", CategoryTable());
  }
  void Queue(const std::string& bytes) { n.fs.AddFile("/bbs/veldris/veldris.ibt", bytes); }
  platform::Status Run() { return RunOutbound(n.context); }

  OutboundNode n;
};

TEST_F(CoordinatorOutboundTest, SendsEntriesThenCategoriesToEveryOtherNode) {
  n.SetFlags(true, true);
  Queue(Entries({1, 2, 3, 4}));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(n.FilesIn("/bbs/data"), (std::vector<std::string>{"vrg00002.004", "vrg00003.005", "vrg00005.006",
                                                              "vro00002.001", "vro00003.002", "vro00005.003"}));
  for (const char* name : {"vro00002.001", "vro00003.002", "vro00005.003"}) {
    EXPECT_EQ(n.DataFile(name), Entries({1, 2, 3, 4}, true)) << name;
  }
  for (const char* name : {"vrg00002.004", "vrg00003.005", "vrg00005.006"}) {
    EXPECT_EQ(n.DataFile(name), CategoryTable()) << name;
  }
  // The second scan of the category phase sees the entry phase's messages.
  EXPECT_EQ(n.FilesIn("/bbs/netmail"),
            (std::vector<std::string>{"2.msg", "3.msg", "4.msg", "6.msg", "7.msg", "8.msg"}));
  EXPECT_TRUE(n.FilesIn("/bbs/veldris") == std::vector<std::string>{"veldris.grp"});
  EXPECT_FALSE(n.ModuleFile("tarnwick.tmp").has_value());
  EXPECT_EQ(n.log.lines,
            (std::vector<std::string>{
                "Starting TARNWICK in CO-ORDINATOR OUTBOUND Mode", "Records in VELDRIS.IBT: 4",
                "Packet to Node 1:100/2, attached to 2.MSG", "Packet to Node 1:100/3, attached to 3.MSG",
                "Packet to Node 2:200/5, attached to 4.MSG", "Packet to Node 1:100/2, attached to 6.MSG",
                "Packet to Node 1:100/3, attached to 7.MSG", "Packet to Node 2:200/5, attached to 8.MSG"}));
  // The netmail for 2:200/5 carries the co-ordinator's zone and net in the
  // header and the node's full address in its kludge lines.
  std::string message = *n.Netmail("4.msg");
  EXPECT_EQ(message.substr(72, 23), std::string("/bbs/data/vro00005.003") + '\0');
  EXPECT_EQ(message.substr(166, 2), std::string("\x05\x00", 2));
  EXPECT_EQ(message.substr(174, 4), std::string("\x64\x00\x01\x00", 4));
  EXPECT_EQ(message.substr(190, 30), "\x01IBBS: 2:200/5 1:100/1\n\r\x01INTL ");

  // The title row was cleared before the category title.
  EXPECT_EQ(n.RowText(9).substr(27), " CATAGORIES UPDATE");
  EXPECT_EQ(n.console.screen().At(9, 29).colour, 15);
  EXPECT_EQ(n.RowText(13).substr(12, 2), " 4");
  EXPECT_EQ(n.RowText(15).substr(12, 2), " 4");
  EXPECT_EQ(n.RowText(13).substr(58), "2:200/5");
}

// What is the same for every node is done once a run: PACKET.CTL, the
// ledger and the category table are each opened once, however many nodes.
TEST_F(CoordinatorOutboundTest, TheCounterTheLedgerAndTheCategoryTableAreOpenedOnceARun) {
  Queue(Entries({1, 2}));
  FileLedger ledger(n.fs, n.log, {});
  n.context.ledger = &ledger;
  ASSERT_TRUE(Run().ok());
  ASSERT_TRUE(ledger.Close().ok());
  std::map<std::string, int> opened;
  for (const platform::MemoryFileSystem::OpenRecord& open : n.fs.opens()) ++opened[open.hostPath];
  EXPECT_EQ(opened["/bbs/tarnwick/packet.ctl"], 1);
  EXPECT_EQ(opened["/bbs/tarnwick/tarnwick.ldg"], 1);
  EXPECT_EQ(opened["/bbs/veldris/veldris.grp"], 1);
  EXPECT_EQ(n.fs.openFileCount(), 0);
  const platform::Result<LedgerContents> contents = ReadLedger(n.fs);
  ASSERT_TRUE(contents.ok());
  EXPECT_EQ(contents->lines.size(), 6u);
}

TEST_F(CoordinatorOutboundTest, AllEntrySequenceNumbersComeBeforeTheCategoryOnes) {
  n.fs.AddFile("/bbs/tarnwick/packet.ctl", std::string("\x0a\x00", 2));
  Queue(Entries({1}));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(n.FilesIn("/bbs/data"), (std::vector<std::string>{"vrg00002.014", "vrg00003.015", "vrg00005.016",
                                                              "vro00002.011", "vro00003.012", "vro00005.013"}));
}

TEST_F(CoordinatorOutboundTest, AStaleStagingFileAddsNothingToThePackets) {
  n.fs.AddFile("/bbs/tarnwick/tarnwick.tmp", Entries({11, 12, 13, 14, 15, 16}));
  Queue(Entries({1, 2, 3, 4}));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(n.DataFile("vro00002.001"), Entries({1, 2, 3, 4}, true));
  EXPECT_FALSE(n.ModuleFile("tarnwick.tmp").has_value());
}

TEST_F(CoordinatorOutboundTest, NothingQueuedSendsNoCategoriesEither) {
  n.fs.AddFile("/bbs/tarnwick/tarnwick.tmp", Entries({11}));
  ASSERT_TRUE(Run().ok());
  EXPECT_TRUE(n.FilesIn("/bbs/data").empty());
  EXPECT_TRUE(n.FilesIn("/bbs/netmail").empty());
  EXPECT_TRUE(n.log.lines.empty());
}

// A table that lists no node but the co-ordinator sends nothing and keeps
// every queued entry, and the log says why.
TEST(CoordinatorOutbound, ANodeTableOfItsOwnEntryOnlySendsNothingAndKeepsTheQueue) {
  OutboundNode n;
  n.BecomeCoordinator();
  // Another zone and net but the co-ordinator's node number: itself too.
  n.WriteNodeTable({MakeNode(1, 100, 1), MakeNode(3, 300, 1)});
  n.fs.AddFile("/bbs/veldris/veldris.ibt", Entries({1, 2}));
  ASSERT_TRUE(RunOutbound(n.context).ok());
  EXPECT_TRUE(n.FilesIn("/bbs/data").empty());
  EXPECT_TRUE(n.FilesIn("/bbs/netmail").empty());
  EXPECT_FALSE(n.ModuleFile("packet.ctl").has_value());
  EXPECT_EQ(n.FilesIn("/bbs/veldris"), std::vector<std::string>{"veldris.ibt"});
  EXPECT_EQ(n.ListFile("veldris.ibt"), Entries({1, 2}));
  EXPECT_FALSE(n.ModuleFile("tarnwick.tmp").has_value());
  EXPECT_EQ(n.log.lines,
            (std::vector<std::string>{"Starting TARNWICK in CO-ORDINATOR OUTBOUND Mode", kNoOtherNodeMessage}));
  EXPECT_EQ(n.RowText(9).substr(27), " CO-ORDINATOR OUTBOUND");
}

// Missing, empty or shorter than one record: an error before anything is
// taken from the queue, naming the table and where the setup compiles it.
TEST(CoordinatorOutbound, AMissingOrDamagedNodeTableIsAnErrorThatKeepsEveryQueuedEntry) {
  struct Case {
    std::optional<std::string> table;
    const char* reason;
  };
  const Case cases[] = {
      {std::nullopt, "there is none"},
      {std::string(), "it is empty"},
      {std::string(40, 'x'), "it holds no whole node entry (40 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    OutboundNode n;
    n.BecomeCoordinator();
    // The setup compiled into another directory than the one the run is in.
    platform::SetText(n.config.moduleDir, "C:\\BBS\\IBBS");
    if (c.table) n.fs.AddFile("/bbs/tarnwick/veldnode.dat", *c.table);
    n.fs.AddFile("/bbs/veldris/veldris.ibt", Entries({1, 2}));
    // A working file an interrupted take-over left stays too.
    n.fs.AddFile("/bbs/veldris/tarnwick.ibt", Entries({3}));
    platform::Status status = RunOutbound(n.context);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.path(), "/bbs/tarnwick/veldnode.dat");
    EXPECT_EQ(status.reason(), std::string(c.reason) +
                                   "; the setup compiles it into the IBBS Path C:\\BBS\\IBBS: run tarnwick "
                                   "there, or set the IBBS Path to this directory and compile again");
    EXPECT_EQ(n.ListFile("veldris.ibt"), Entries({1, 2}));
    EXPECT_EQ(n.ListFile("tarnwick.ibt"), Entries({3}));
    EXPECT_EQ(n.FilesIn("/bbs/veldris"), (std::vector<std::string>{"tarnwick.ibt", "veldris.ibt"}));
    EXPECT_TRUE(n.FilesIn("/bbs/data").empty());
    EXPECT_TRUE(n.FilesIn("/bbs/netmail").empty());
    EXPECT_EQ(n.ModuleFile("veldnode.dat"), c.table) << "nothing created or changed";
    EXPECT_TRUE(n.log.lines.empty());
  }
  // The module directory exists and holds the table: the error names it.
  OutboundNode n;
  n.BecomeCoordinator();
  n.fs.AddDirectory("/bbs/ibbs");
  n.fs.AddFile("/bbs/ibbs/veldnode.dat", NodeTable({MakeNode(1, 100, 2)}));
  platform::SetText(n.config.moduleDir, "C:\\BBS\\IBBS");
  n.fs.AddFile("/bbs/veldris/veldris.ibt", Entries({1}));
  platform::Status status = RunOutbound(n.context);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.reason().find("the IBBS Path /bbs/ibbs:"), std::string::npos) << status.reason();
  EXPECT_EQ(n.ListFile("veldris.ibt"), Entries({1}));
}

// With blanks around the configured directories, the scan, the packets,
// their netmails and the flush at the end of each phase all name the same
// directories.
TEST_F(CoordinatorOutboundTest, BlanksAroundTheConfiguredDirectoriesAreNoPartOfTheirNames) {
  platform::SetText(n.config.listDir, std::string(" ") + OutboundNode::kListDir + " ");
  platform::SetText(n.config.dataDir, std::string(" ") + OutboundNode::kDataDir);
  platform::SetText(n.config.netmailDir, std::string("  ") + OutboundNode::kNetmailDir);
  n.settings = config::DeriveRunSettings(n.config);
  n.fs.AddFile("/bbs/netmail/5.msg", "someone else's message");
  Queue(Entries({1}));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(n.FilesIn("/bbs/data"), (std::vector<std::string>{"vrg00002.004", "vrg00003.005", "vrg00005.006",
                                                              "vro00002.001", "vro00003.002", "vro00005.003"}));
  EXPECT_EQ(n.FilesIn("/bbs/netmail"),
            (std::vector<std::string>{"11.msg", "12.msg", "13.msg", "5.msg", "7.msg", "8.msg", "9.msg"}));
  EXPECT_EQ(n.FilesIn("/bbs/veldris"), std::vector<std::string>{"veldris.grp"});
  for (const char* directory : {"/bbs/data", "/bbs/netmail"}) {
    EXPECT_EQ(std::count(n.fs.fileSystemSyncs().begin(), n.fs.fileSystemSyncs().end(), directory), 2) << directory;
  }
}

// A category packet whose netmail cannot be written is taken back: nothing
// is left in the data directory that no netmail announces.
TEST_F(CoordinatorOutboundTest, ACategoryPacketWhoseNetmailFailsIsTakenBack) {
  Queue(Entries({1}));
  bool categoryPlaced = false;
  platform::FaultInjectingFileSystem faulty(n.fs, [&](const platform::FileStep& step) {
    if (step.kind != platform::StepKind::kLink) return 0;
    if (step.hostPath.find("-> /bbs/data/vrg") != std::string::npos) categoryPlaced = true;
    return categoryPlaced && step.hostPath.find("-> /bbs/netmail/") != std::string::npos ? 28 /* ENOSPC */ : 0;
  });
  exchange::RunContext context{faulty, n.display, n.clock, n.log, n.config, n.settings};
  EXPECT_FALSE(RunOutbound(context).ok());
  EXPECT_EQ(n.FilesIn("/bbs/data"), (std::vector<std::string>{"vro00002.001", "vro00003.002", "vro00005.003"}));
  EXPECT_EQ(n.FilesIn("/bbs/netmail").size(), 3u);
}

TEST_F(CoordinatorOutboundTest, ACategoryPacketStillWaitingIsRewrittenAndAnnouncedAgain) {
  n.fs.AddFile("/bbs/data/vrg00002.004", std::string(40 * 37 + 37, 'o'));
  Queue(Entries({1}));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(n.DataFile("vrg00002.004"), CategoryTable() + std::string(37, 'o'));
  EXPECT_EQ(n.FilesIn("/bbs/netmail").size(), 6u);
}

// A category packet padded with zero bytes would blank the members'
// categories: without a whole VELDRIS.GRP none is sent, the log says why,
// and the entries go all the same.
TEST(CoordinatorOutbound, AMissingOrShortCategoryTableSendsNoCategoryPackets) {
  struct Case {
    std::optional<std::string> table;
    const char* logged;
  };
  const Case cases[] = {
      {std::nullopt, kNoCategoryTableMessage},
      {std::string(), kShortCategoryTableMessage},
      {CategoryTable().substr(0, 37 * 3 + 10), kShortCategoryTableMessage},
      {CategoryTable().substr(0, 40 * 37 - 1), kShortCategoryTableMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    OutboundNode node;
    node.BecomeCoordinator();
    node.WriteNodeTable({MakeNode(1, 100, 1), MakeNode(1, 100, 2), MakeNode(2, 200, 3)});
    if (c.table) node.fs.AddFile("/bbs/veldris/veldris.grp", *c.table);
    node.fs.AddFile("/bbs/veldris/veldris.ibt", Entries({1}));
    ASSERT_TRUE(RunOutbound(node.context).ok());
    EXPECT_EQ(node.FilesIn("/bbs/data"), (std::vector<std::string>{"vro00002.001", "vro00003.002"}));
    EXPECT_EQ(node.FilesIn("/bbs/netmail").size(), 2u);
    EXPECT_EQ(node.log.lines.back(), c.logged);
    EXPECT_EQ(node.ListFile("veldris.grp"), c.table) << "neither created nor changed";
    EXPECT_EQ(node.FilesIn("/bbs/veldris"),
              c.table ? std::vector<std::string>{"veldris.grp"} : std::vector<std::string>{});
  }
}

// The flush of what the entry phase wrote fails: the run stops, keeps
// TARNWICK.IBT, and once a second flush took the packets to the disk, its
// progress says what each node was sent. The next run sends every node the
// same entries, what it lacks: nothing lost, nothing twice.
TEST_F(CoordinatorOutboundTest, AnInterruptedRunSendsTheSameEntriesToEveryNodeNextTime) {
  Queue(Entries({1, 2}));
  // The flush of what the entry phase wrote fails (its first directory).
  n.fs.FailNext(platform::FileOperation::kSync, 5 /* EIO */, 3);
  EXPECT_FALSE(Run().ok());
  EXPECT_EQ(n.ListFile("tarnwick.ibt"), Entries({1, 2}));
  std::vector<std::string> before = n.FilesIn("/bbs/data");
  // The door appends meanwhile.
  Queue(Entries({3}));
  exchange::RunContext next{n.fs, n.display, n.clock, n.log, n.config, n.settings};
  ASSERT_TRUE(RunOutbound(next).ok());
  std::map<std::string, std::vector<int>> received;
  std::vector<std::string> fresh;
  for (const std::string& name : n.FilesIn("/bbs/data")) {
    if (name.rfind("vro", 0) != 0) continue;
    if (std::find(before.begin(), before.end(), name) == before.end()) fresh.push_back(name);
    for (int entry : support::EntryNumbersOf(*n.DataFile(name))) received[name.substr(3, 5)].push_back(entry);
  }
  EXPECT_EQ(fresh.size(), 3u);
  std::string sentNext;
  for (const std::string& name : fresh) {
    if (sentNext.empty()) sentNext = *n.DataFile(name);
    EXPECT_EQ(n.DataFile(name), sentNext) << name;
  }
  for (const char* node : {"00002", "00003", "00005"}) {
    std::vector<int> entries = received[node];
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<int>{1, 2, 3})) << node;
  }
  EXPECT_EQ(n.FilesIn("/bbs/veldris"), std::vector<std::string>{"veldris.grp"});
}

// Packets and netmails are not flushed one by one: one flush of the module,
// data and netmail directories' file systems ends each phase, and the
// taken-over entries go only after the entry phase's flush.
TEST_F(CoordinatorOutboundTest, EachPhaseEndsInOneFlushBeforeTheTakenOverEntriesGo) {
  Queue(Entries({1, 2}));
  platform::FaultInjectingFileSystem faulty(n.fs);
  exchange::RunContext context{faulty, n.display, n.clock, n.log, n.config, n.settings};
  ASSERT_TRUE(RunOutbound(context).ok());
  std::vector<std::string> syncs;
  int takenOverDeleted = 0;
  int lastSync = 0;
  for (const platform::FileStep& step : faulty.steps()) {
    if (step.kind == platform::StepKind::kSync) {
      syncs.push_back(step.hostPath);
      lastSync = step.number;
    }
    if (step.kind == platform::StepKind::kDelete && step.hostPath == "/bbs/veldris/tarnwick.ibt") {
      takenOverDeleted = step.number;
      EXPECT_EQ(syncs.size(), 5u);
    }
  }
  const std::vector<std::string> phase = {"/bbs/tarnwick", "/bbs/data", "/bbs/netmail"};
  std::vector<std::string> both = phase;
  both.insert(both.end(), phase.begin(), phase.end());
  // The take-over flushes the working file and its mark of what it took.
  std::vector<std::string> all = {"/bbs/veldris/tarnwick.ibt", "/bbs/veldris/tarnwick.ibw"};
  all.insert(all.end(), both.begin(), both.end());
  EXPECT_EQ(syncs, all);
  EXPECT_GT(takenOverDeleted, 0);
  EXPECT_EQ(lastSync, faulty.stepCount());
  EXPECT_EQ(n.fs.fileSystemSyncs(), both);
}

TEST_F(CoordinatorOutboundTest, APacketWaitingForAnotherAddressIsNeverExtendedOrReplaced) {
  // 1:200/2 has a packet of each kind waiting; now the table holds node 2 of
  // another net, and the counter comes round onto those names.
  const config::NodeEntry earlier = MakeNode(1, 200, 2);
  n.fs.AddFile("/bbs/data/vro00002.001", Entries({1, 2}, true));
  n.fs.AddFile("/bbs/data/vrg00002.003", std::string("other"));
  ASSERT_TRUE(
      transport::WriteAttachNetmail(n.context.Mailer(), n.context.Numbering(), "/bbs/data/vro00002.001", 2, &earlier)
          .ok());
  ASSERT_TRUE(
      transport::WriteAttachNetmail(n.context.Mailer(), n.context.Numbering(), "/bbs/data/vrg00002.003", 2, &earlier)
          .ok());
  n.WriteNodeTable({MakeNode(1, 100, 1), MakeNode(1, 201, 2)});
  Queue(Entries({3}));
  n.log.lines.clear();
  FileLedger ledger(n.fs, n.log, {});
  n.context.ledger = &ledger;
  ASSERT_TRUE(Run().ok());
  ASSERT_TRUE(ledger.Close().ok());

  EXPECT_EQ(n.DataFile("vro00002.001"), Entries({1, 2}, true));
  EXPECT_EQ(n.DataFile("vrg00002.003"), std::string("other"));
  EXPECT_EQ(n.DataFile("vro00002.002"), Entries({3}, true));
  EXPECT_EQ(n.DataFile("vrg00002.004"), CategoryTable());
  // Each new packet has its own netmail, to the node it is for.
  for (const char* name : {"vro00002.002", "vrg00002.004"}) {
    bool announced = false;
    for (const std::string& message : n.FilesIn("/bbs/netmail")) {
      const std::string bytes = *n.Netmail(message);
      if (bytes.find(std::string("/bbs/data/") + name) == std::string::npos) continue;
      announced = true;
      EXPECT_NE(bytes.find("\x01INTL 1:201/2 1:100/1"), std::string::npos) << name;
    }
    EXPECT_TRUE(announced) << name;
  }
  const std::vector<std::string>& log = n.log.lines;
  EXPECT_NE(std::find(log.begin(), log.end(), "Packet Waits For Another Node, Next Number Taken: VRO00002.001"),
            log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Packet Waits For Another Node, Next Number Taken: VRG00002.003"),
            log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), "Updated Existing IBBS Data Packet"), log.end());
  // The ledger names the packets written, not those passed over.
  const platform::Result<LedgerContents> contents = ReadLedger(n.fs);
  ASSERT_TRUE(contents.ok());
  std::vector<std::string> packets;
  for (const LedgerLine& line : contents->lines) packets.push_back(line.entry.packet);
  EXPECT_EQ(packets, (std::vector<std::string>{"VRO00002.002", "VRG00002.004"}));
}

// The disk has room for two packets a run: every run stops at the third
// node. Each run goes on where the last stopped, no node is sent an entry
// twice, and the category packets reach every node all the same.
TEST_F(CoordinatorOutboundTest, RunsThatStopAtTheSameNodeResumeAndStarveNoNodeOfCategories) {
  int linked = 0;
  platform::FaultInjectingFileSystem faulty(n.fs, [&](const platform::FileStep& step) {
    if (step.kind != platform::StepKind::kLink || step.hostPath.find("-> /bbs/data/") == std::string::npos) return 0;
    return ++linked > 2 ? 28 /* ENOSPC */ : 0;
  });
  exchange::RunContext context{faulty, n.display, n.clock, n.log, n.config, n.settings};
  auto queue = [&](int entry) {
    const std::string path = "/bbs/veldris/veldris.ibt";
    const std::string bytes = n.fs.FileBytes(path).value_or("") + Entries({entry});
    n.fs.AddFile(path, bytes);
  };
  int stops = 0;
  for (int run = 1; run <= 8; ++run) {
    queue(run);
    linked = 0;
    if (!RunOutbound(context).ok()) ++stops;
  }
  EXPECT_GE(stops, 4);
  // Then the disk has room again: everything still owed goes.
  n.fs.AddFile("/bbs/veldris/veldris.ibt", Entries({9}));
  faulty.SetHook({});
  ASSERT_TRUE(RunOutbound(context).ok());

  for (const char* node : {"00002", "00003", "00005"}) {
    std::map<int, int> received;
    int categories = 0;
    for (const std::string& name : n.FilesIn("/bbs/data")) {
      if (name.rfind(std::string("vrg") + node, 0) == 0) ++categories;
      if (name.rfind(std::string("vro") + node, 0) != 0) continue;
      for (int entry : support::EntryNumbersOf(*n.DataFile(name))) ++received[entry];
    }
    for (int entry = 1; entry <= 9; ++entry) {
      EXPECT_EQ(received[entry], 1) << "node " << node << " entry " << entry;
    }
    // One at the end, and more while the disk was short of room.
    EXPECT_GE(categories, 2) << "node " << node;
  }
  EXPECT_FALSE(n.ListFile("tarnwick.ibp").has_value());
  EXPECT_FALSE(n.ListFile("tarnwick.ibt").has_value());
}

// TARNWICK.IBP, the record of how far a stopped run got, against the faults
// that would make it lie: each case's run stops at the third node's packet
// (the disk full), so that the progress names the first two nodes.
class CoordinatorProgressTest : public CoordinatorOutboundTest {
 protected:
  static constexpr char kProgress[] = "/bbs/veldris/tarnwick.ibp";
  static constexpr char kTakenOver[] = "/bbs/veldris/tarnwick.ibt";

  // With `room` packets' links a run, the rest refused as on a full disk.
  platform::StepHook DiskRoomFor(int room) {
    return [this, room](const platform::FileStep& step) {
      if (step.kind != platform::StepKind::kLink || step.hostPath.find("-> /bbs/data/") == std::string::npos) return 0;
      return ++linked_ > room ? 28 /* ENOSPC */ : 0;
    };
  }
  platform::Status RunThrough(platform::FileSystem& fs, exchange::PacketLedger* ledger = nullptr) {
    linked_ = 0;
    exchange::RunContext context{fs, n.display, n.clock, n.log, n.config, n.settings};
    context.ledger = ledger;
    return RunOutbound(context);
  }
  void Append(std::initializer_list<int> entries) {
    const std::string path = "/bbs/veldris/veldris.ibt";
    n.fs.AddFile(path, n.fs.FileBytes(path).value_or("") + Entries(entries));
  }
  // Every entry each node's "VRO" packets hold, and how often.
  std::map<std::string, std::map<int, int>> Received() const {
    std::map<std::string, std::map<int, int>> received;
    for (const std::string& name : n.FilesIn("/bbs/data")) {
      if (name.rfind("vro", 0) != 0) continue;
      for (int entry : support::EntryNumbersOf(*n.DataFile(name))) ++received[name.substr(3, 5)][entry];
    }
    return received;
  }
  void ExpectEveryNodeHasEachOnce(std::initializer_list<int> entries) const {
    const auto received = Received();
    for (const char* node : {"00002", "00003", "00005"}) {
      for (int entry : entries) {
        const auto found = received.find(node);
        EXPECT_EQ(found == received.end() ? 0 : found->second.count(entry) ? found->second.at(entry) : 0, 1)
            << "node " << node << " entry " << entry;
      }
    }
  }

  int linked_ = 0;
};

// A progress of another TARNWICK.IBT (an earlier one, its inode given to
// this one) counts for nothing: every node gets every entry.
TEST_F(CoordinatorProgressTest, AProgressOfAnotherTakenOverFileCountsForNothing) {
  SendProgress stale;
  stale.device = 1;
  stale.inode = 987654;
  stale.served = {{1, 100, 2, 5}, {1, 100, 3, 5}};
  const std::vector<std::uint8_t> bytes = stale.Encode();
  n.fs.AddFile(kProgress, std::string(bytes.begin(), bytes.end()));
  Queue(Entries({1, 2}));
  ASSERT_TRUE(Run().ok());
  ExpectEveryNodeHasEachOnce({1, 2});
}

// Whatever a power cut leaves, at any step of a run that stops, a node the
// progress counts as sent has its packet and the netmail announcing it on
// the disk: the packets are flushed before the progress is written.
TEST_F(CoordinatorProgressTest, WhatTheProgressCountsAsSentOutlivesAPowerCut) {
  Queue(Entries({1, 2}));
  n.fs.TrackPowerCuts();
  int withProgress = 0;
  const auto check = [&](const std::string& when) {
    for (const platform::MemoryFileSystem::PowerCutState& state : n.fs.PowerCutStates(2)) {
      const auto progress = state.files.find(kProgress);
      if (progress == state.files.end()) continue;
      const std::vector<std::uint8_t> bytes(progress->second.begin(), progress->second.end());
      for (const SendProgress::Served& served : SendProgress::Decode(bytes).served) {
        if (served.records == 0) continue;
        ++withProgress;
        const std::string node = std::to_string(served.node);
        std::string packetPath;
        for (const auto& [path, held] : state.files) {
          if (path.rfind("/bbs/data/vro0000" + node + ".", 0) != 0) continue;
          packetPath = path;
          EXPECT_EQ(support::EntryNumbersOf(held), (std::vector<int>{1, 2})) << when << ": " << state.description;
        }
        EXPECT_FALSE(packetPath.empty()) << "node " << node << " " << when << ": " << state.description;
        bool announced = false;
        for (const auto& [path, held] : state.files) {
          if (path.rfind("/bbs/netmail/", 0) == 0 && !packetPath.empty() && held.find(packetPath) != std::string::npos) {
            announced = true;
          }
        }
        EXPECT_TRUE(announced) << "node " << node << " " << when << ": " << state.description;
      }
    }
  };
  const platform::StepHook room = DiskRoomFor(2);
  platform::FaultInjectingFileSystem faulty(n.fs, [&](const platform::FileStep& step) {
    check("before step " + std::to_string(step.number));
    return room(step);
  });
  ASSERT_FALSE(RunThrough(faulty).ok());
  check("after the run");
  ASSERT_TRUE(n.ListFile("tarnwick.ibp").has_value());
  EXPECT_GT(withProgress, 0);
}

// TARNWICK.IBP goes before TARNWICK.IBT: a run whose deletion of the
// progress fails keeps the file it names, and no progress ever outlives its
// file, to be taken for a later one that gets its inode.
TEST_F(CoordinatorProgressTest, TheProgressNeverOutlivesTheFileItNames) {
  Queue(Entries({1, 2}));
  platform::FaultInjectingFileSystem faulty(n.fs, DiskRoomFor(2));
  ASSERT_FALSE(RunThrough(faulty).ok());
  ASSERT_TRUE(n.ListFile("tarnwick.ibp").has_value());
  // Room again, but the progress cannot be deleted.
  faulty.SetHook([](const platform::FileStep& step) {
    return step.kind == platform::StepKind::kDelete && step.hostPath == kProgress ? 5 /* EIO */ : 0;
  });
  EXPECT_FALSE(RunThrough(faulty).ok());
  if (n.fs.FileBytes(kProgress)) {
    const std::string bytes = *n.fs.FileBytes(kProgress);
    const SendProgress progress = SendProgress::Decode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_TRUE(n.fs.FileBytes(kTakenOver).has_value());
    platform::Result<std::unique_ptr<platform::File>> taken =
        n.fs.Open(kTakenOver, platform::Sharing::kDenyNone, platform::Creation::kMustExist);
    if (taken.ok()) {
      EXPECT_EQ((*taken)->Identity()->inode, progress.inode);
    }
  }
  // The door writes on; later runs find room: every entry reaches every
  // node once, whichever inode the new files get.
  faulty.SetHook({});
  for (int entry = 3; entry <= 5; ++entry) {
    Append({entry});
    EXPECT_TRUE(RunThrough(faulty).ok());
  }
  ExpectEveryNodeHasEachOnce({1, 2, 3, 4, 5});
}

// The progress is put in place under its working name and renamed over:
// the list directory is flushed after the rename, before the run ends, or a
// power cut could bring back the progress of before.
TEST_F(CoordinatorProgressTest, TheProgressNameIsFlushedAfterItsRename) {
  Queue(Entries({1, 2}));
  platform::FaultInjectingFileSystem faulty(n.fs, DiskRoomFor(2));
  ASSERT_FALSE(RunThrough(faulty).ok());
  int renamed = 0;
  int flushed = 0;
  for (const platform::FileStep& step : faulty.steps()) {
    if (step.kind == platform::StepKind::kRename && step.hostPath.ends_with("-> /bbs/veldris/tarnwick.ibp")) {
      renamed = step.number;
    }
    if (renamed > 0 && step.number > renamed && step.kind == platform::StepKind::kSyncDirectory &&
        step.hostPath == "/bbs/veldris") {
      flushed = step.number;
    }
  }
  EXPECT_GT(renamed, 0);
  EXPECT_GT(flushed, renamed);
}

// Each phase's ledger lines come only once its packets are on the disk: a
// category phase whose flush fails has written none.
TEST_F(CoordinatorProgressTest, APhaseWhoseFlushFailsWritesNoLedgerLine) {
  Queue(Entries({1, 2}));
  FileLedger ledger(n.fs, n.log, {});
  // The take-over's two flushes, the entry phase's three, then the first of
  // the category phase's.
  n.fs.FailNext(platform::FileOperation::kSync, 5 /* EIO */, 6);
  EXPECT_FALSE(RunThrough(n.fs, &ledger).ok());
  ASSERT_TRUE(ledger.Close().ok());
  const platform::Result<LedgerContents> contents = ReadLedger(n.fs);
  ASSERT_TRUE(contents.ok());
  int entryLines = 0;
  for (const LedgerLine& line : contents->lines) {
    EXPECT_EQ(line.entry.kind, exchange::LedgerKind::kEntries) << line.entry.packet;
    ++entryLines;
  }
  EXPECT_EQ(entryLines, 3);
}

// A node resumed after a stop is sent only what it lacks, and its ledger
// line counts those records, not every record of TARNWICK.IBT.
TEST_F(CoordinatorProgressTest, AResumedNodesLedgerLineCountsWhatItWasSent) {
  Queue(Entries({1, 2}));
  platform::FaultInjectingFileSystem faulty(n.fs, DiskRoomFor(2));
  ASSERT_FALSE(RunThrough(faulty).ok());
  faulty.SetHook({});
  Append({3});
  FileLedger ledger(n.fs, n.log, {});
  ASSERT_TRUE(RunThrough(faulty, &ledger).ok());
  ASSERT_TRUE(ledger.Close().ok());
  ExpectEveryNodeHasEachOnce({1, 2, 3});
  const platform::Result<LedgerContents> contents = ReadLedger(n.fs);
  ASSERT_TRUE(contents.ok());
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> entries;  // node -> records, bytes
  for (const LedgerLine& line : contents->lines) {
    if (line.entry.kind == exchange::LedgerKind::kEntries) {
      entries[line.entry.node] = {line.entry.records, line.entry.bytes};
    }
  }
  using Sent = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(entries["1:100/2"], Sent(1, 450));
  EXPECT_EQ(entries["1:100/3"], Sent(1, 450));
  EXPECT_EQ(entries["2:200/5"], Sent(3, 1350));
}

}  // namespace
}  // namespace tarnwick::exchange
