#include "exchange/inbound_coordinator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "doubles/fault_injection.h"
#include "exchange/entry_reader.h"
#include "listdata/list_append.h"
#include "support//fault_hooks.h"
#include "support/inbound_fixture.h"
#include "support/record_images.h"

namespace tarnwick::exchange {
namespace {

using Lines = std::vector<std::string>;
using inbound_test::InboundWorld;
using support::CategoryFile;
using support::EntryFile;
using support::KeysOf;
using support::kWorldNet;
using support::kWorldZone;
using support::MakeNode;
using support::NodeTable;
using support::WorldNode;

constexpr char kStart[] = "Starting VELDRIS IBBS in CO-ORDINATOR INBOUND Mode";

// The co-ordinator is node 1; its table lists itself and nodes 5 and 7.
class CoordinatorInboundTest : public ::testing::Test {
 protected:
  CoordinatorInboundTest() : world_(1, true) {
    world_.fs.AddFile(std::string(InboundWorld::kHome) + "/VELDNODE.DAT",
                      NodeTable({WorldNode(1), WorldNode(5), WorldNode(7)}));
  }
  InboundWorld world_;
};

TEST_F(CoordinatorInboundTest, MergesThePacketsOfTableNodes) {
  world_.AddInbound("VRI00005.003", EntryFile({"ALPHA", "BRAVO"}));
  world_.AddInbound("vri00007.010", EntryFile({"CHARLIE"}));
  ASSERT_TRUE(world_.Run().ok());
  EXPECT_EQ(world_.log.lines,
            (Lines{kStart, "Added 2 Records to VELDRIS.DAT", kStart, "Added 1 Records to VELDRIS.DAT"}));
  // What was added is queued byte for byte as it stands in the list.
  const std::string list = world_.List("veldris.dat").value_or("");
  EXPECT_EQ(KeysOf(list), (Lines{"ALPHA", "BRAVO", "CHARLIE"}));
  EXPECT_EQ(world_.List("veldris.ibt"), list);
  EXPECT_FALSE(world_.Inbound("VRI00005.003").has_value());
  EXPECT_FALSE(world_.Inbound("vri00007.010").has_value());
  EXPECT_FALSE(world_.Home("dir-inb.dat").has_value());
  EXPECT_EQ(world_.CellsText(9, 28, 22), " CO-ORDINATOR INBOUND ");
  EXPECT_TRUE(world_.CellsInColour(9, 28, 22, 15));
}

TEST_F(CoordinatorInboundTest, UnknownAndOwnNodesAreLeftAlone) {
  world_.AddInbound("VRI00009.001", EntryFile({"ALPHA"}));
  world_.AddInbound("VRI00001.001", EntryFile({"BRAVO"}));
  // Another zone's node 1 is still this node: only node numbers count.
  world_.fs.AddFile(std::string(InboundWorld::kHome) + "/VELDNODE.DAT", NodeTable({MakeNode(3, 300, 1), WorldNode(5)}));
  ASSERT_TRUE(world_.Run().ok());
  EXPECT_EQ(world_.log.lines, (Lines{kStart, kStart}));
  EXPECT_EQ(world_.CellsText(9, 28, 22), " CO-ORDINATOR INBOUND ");
  EXPECT_TRUE(world_.Inbound("VRI00009.001").has_value());
  EXPECT_TRUE(world_.Inbound("VRI00001.001").has_value());
  EXPECT_FALSE(world_.List("veldris.dat").has_value());
}

TEST_F(CoordinatorInboundTest, LooksForNoOtherPrefix) {
  world_.AddInbound("VRO00005.001", EntryFile({"ALPHA"}));
  world_.AddInbound("VRG00005.001", CategoryFile("new"));
  world_.AddList("VELDRIS.GRP", CategoryFile("network"));
  ASSERT_TRUE(world_.Run().ok());
  EXPECT_TRUE((world_.log.lines).empty());
  EXPECT_TRUE(world_.Inbound("VRO00005.001").has_value());
  EXPECT_TRUE(world_.Inbound("VRG00005.001").has_value());
  EXPECT_EQ(world_.List("VELDRIS.GRP"), CategoryFile("network"));
}

TEST_F(CoordinatorInboundTest, SameNodeNumberTwiceMergesOnce) {
  world_.fs.AddFile(std::string(InboundWorld::kHome) + "/VELDNODE.DAT",
                    NodeTable({WorldNode(5), MakeNode(kWorldZone, kWorldNet + 1, 5)}));
  world_.AddInbound("VRI00005.002", EntryFile({"ALPHA"}));
  ASSERT_TRUE(world_.Run().ok());
  // The second entry finds the packet gone: its open makes an empty file,
  // which goes again without a word.
  EXPECT_EQ(world_.log.lines, (Lines{kStart, "Added 1 Records to VELDRIS.DAT"}));
  // The note of reservations stays from run to run, its header zeroed.
  EXPECT_EQ(world_.fs.HostFiles(), (Lines{"/bbs/tarnwick/VELDNODE.DAT", "/bbs/tarnwick/tarnwick.rsv",
                                          "/bbs/veldris/veldris.dat", "/bbs/veldris/veldris.ibt"}));
}

TEST_F(CoordinatorInboundTest, QueuesOnlyWhatIsNewInPacketOrder) {
  world_.AddList("VELDRIS.DAT", EntryFile({"BRAVO"}));
  world_.AddInbound("VRI00005.001", EntryFile({"CHARLIE", "bravo", "ALPHA", "CHARLIE"}));
  ASSERT_TRUE(world_.Run().ok());
  EXPECT_EQ(world_.log.lines, (Lines{kStart, "Added 2 Records to VELDRIS.DAT"}));
  const std::string list = world_.List("VELDRIS.DAT").value_or("");
  EXPECT_EQ(KeysOf(list), (Lines{"BRAVO", "CHARLIE", "ALPHA"}));
  EXPECT_EQ(world_.List("veldris.ibt"), list.substr(450));
  // The list count before the last scan: three records.
  EXPECT_EQ(world_.CellsText(13, 14, 3), " 3 ");
  EXPECT_TRUE(world_.CellsInColour(13, 14, 2, 14));
}

TEST_F(CoordinatorInboundTest, ListCountKeepsItsFraction) {
  world_.AddList("VELDRIS.DAT", EntryFile({"BRAVO"}) + std::string(225, ' '));
  world_.AddInbound("VRI00005.001", EntryFile({"ALPHA"}));
  ASSERT_TRUE(world_.Run().ok());
  EXPECT_EQ(world_.console.screen().RowText(13).substr(13, 4), " 1.5");
}

TEST_F(CoordinatorInboundTest, SmallPackets) {
  struct Case {
    std::size_t length;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases{{0, {kStart}},
                                {1, {kStart}},
                                {2, {kStart, "Added 0 Records to VELDRIS.DAT"}},
                                {449, {kStart, "Added 0 Records to VELDRIS.DAT"}},
                                {1000, {kStart, "Added 2 Records to VELDRIS.DAT"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    InboundWorld world(1, true);
    world.fs.AddFile(std::string(InboundWorld::kHome) + "/VELDNODE.DAT", NodeTable({WorldNode(5)}));
    std::string packet = EntryFile({"K1", "K2", "K3"});
    packet.resize(c.length, 'z');
    world.AddInbound("VRI00005.001", packet);
    ASSERT_TRUE(world.Run().ok());
    EXPECT_EQ(world.log.lines, c.log);
    EXPECT_FALSE(world.Inbound("VRI00005.001").has_value());
    EXPECT_EQ(world.List("veldris.dat").value_or("").size(), world.List("veldris.ibt").value_or("").size());
  }
}

// Without a usable node table no packet can be taken in: the run says so
// (the error names the table) and every packet stays for a later run.
TEST_F(CoordinatorInboundTest, MissingOrDamagedNodeTableIsAnErrorAndLeavesEveryPacket) {
  struct Case {
    std::optional<std::string> table;
    const char* reason;
  };
  const Case cases[] = {
      {std::nullopt, "there is none"},
      {std::string(), "it is empty"},
      {NodeTable({WorldNode(5)}).substr(0, 40), "it holds no whole node entry (40 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    InboundWorld world(1, true);
    if (c.table) world.fs.AddFile(std::string(InboundWorld::kHome) + "/veldnode.dat", *c.table);
    world.AddInbound("VRI00005.001", EntryFile({"ALPHA"}));
    platform::Status status = world.Run();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.path(), "/bbs/tarnwick/veldnode.dat");
    EXPECT_EQ(status.reason().rfind(c.reason, 0), 0u) << status.reason();
    // The configured module directory is this one: the advice is to compile.
    EXPECT_NE(status.reason().find("tarnwick -SETUP, option N"), std::string::npos) << status.reason();
    EXPECT_EQ(world.log.lines, (Lines{kStart}));
    EXPECT_TRUE(world.Inbound("VRI00005.001").has_value());
    EXPECT_EQ(world.Home("veldnode.dat"), c.table) << "nothing created or changed";
  }
}

TEST_F(CoordinatorInboundTest, PacketOfDuplicatesGoesOnlyAfterListAndQueueAreSynced) {
  world_.AddList("veldris.dat", EntryFile({"ALPHA"}));
  world_.AddList("veldris.ibt", EntryFile({"ALPHA"}));
  world_.AddInbound("VRI00005.001", EntryFile({"ALPHA"}));
  platform::FaultInjectingFileSystem recording(world_.fs);
  ASSERT_TRUE(world_.Run(recording).ok());
  int listSynced = 0;
  int queueSynced = 0;
  int packetDeleted = 0;
  for (const platform::FileStep& step : recording.steps()) {
    if (step.kind == platform::StepKind::kSync && step.hostPath == "/bbs/veldris/veldris.dat") listSynced = step.number;
    if (step.kind == platform::StepKind::kSync && step.hostPath == "/bbs/veldris/veldris.ibt")
      queueSynced = step.number;
    if (step.kind == platform::StepKind::kDelete && step.hostPath == "/bbs/inbound/VRI00005.001") {
      packetDeleted = step.number;
    }
  }
  EXPECT_GT(listSynced, 0);
  EXPECT_GT(queueSynced, 0);
  EXPECT_GT(packetDeleted, listSynced);
  EXPECT_GT(packetDeleted, queueSynced);
  EXPECT_EQ(world_.List("veldris.ibt"), EntryFile({"ALPHA"}));
}

TEST_F(CoordinatorInboundTest, FailureInsideAPacketLosesNoQueuedEntry) {
  // Without leases the packet is merged a chunk (EntryReader::kChunkEntries
  // entries) at a time, each chunk's added entries appended to the queue,
  // the queue flushed, then to the list: the fillers fill the first chunk,
  // ALPHA, BRAVO and CHARLIE the second; its entries go one by one, so the
  // second chunk's first write to each file is the one after the fillers'.
  constexpr int kFillers = static_cast<int>(EntryReader::kChunkEntries);
  Lines fillers;
  for (int i = 1; i <= kFillers; ++i) fillers.push_back("FILLER " + std::to_string(i));
  auto with = [&fillers](const Lines& tail) {
    Lines all = fillers;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // Where nobody else has the files open the packet goes in one reserved
  // write to each file, copied a piece (1,165 entries) at a time: the 2nd
  // write to a file is the second piece, and the queue is flushed once.
  // A packet's entries queued and not listed by a run that stopped are
  // listed by the next one without queueing them again.
  struct Case {
    const char* what;
    platform::StepKind kind;
    const char* suffix;
    int nth;  // without leases
    std::vector<std::string> queued;
    int leasedNth;
    std::vector<std::string> leasedQueued;
  };
  const Lines once = with({"ALPHA", "BRAVO", "CHARLIE"});
  const std::vector<Case> cases{
      // The second chunk reached neither file: the next run adds and queues it.
      {"second queue write", platform::StepKind::kWrite, "/veldris.ibt", kFillers + 1, once, 2, once},
      // Without leases the second chunk reached the queue but not the list:
      // the note of the packet's write finds its entries in the queue where
      // it said, and the next run's chunk merge lists them without queueing
      // them a second time. Nothing is left out of the queue.
      {"second list write", platform::StepKind::kWrite, "/veldris.dat", kFillers + 1, once, 2, once},
      // The queue is flushed before the list is written: the same.
      {"queue flush", platform::StepKind::kSync, "/veldris.ibt", 2, once, 1, once},
      {"flush of the list", platform::StepKind::kSync, "/veldris.dat", 1, once, 1, once},
      {"delete", platform::StepKind::kDelete, "/VRI00005.001", 1, once, 1, once}};
  for (const bool leases : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (leases ? " (one write per packet)" : " (one write per entry)"));
      InboundWorld world(1, true);
      world.fs.SetLeasesAvailable(leases);
      world.fs.AddFile(std::string(InboundWorld::kHome) + "/VELDNODE.DAT", NodeTable({WorldNode(5)}));
      const std::string packet = EntryFile(with({"ALPHA", "BRAVO", "CHARLIE"}));
      world.AddInbound("VRI00005.001", packet);
      const int nth = leases ? c.leasedNth : c.nth;
      const bool deletedLater = !leases && c.kind != platform::StepKind::kDelete &&
                                !(c.kind == platform::StepKind::kSync && std::string(c.suffix) == "/veldris.dat");
      if (!leases && c.kind == platform::StepKind::kDelete) {
        ASSERT_TRUE(world.Run().ok());
        world.fs.AdvanceTime(listdata::kStaleFragment);
      }
      platform::FaultInjectingFileSystem faulty(world.fs, support::FailOn(c.kind, c.suffix, nth, EIO));
      ASSERT_FALSE(world.Run(faulty).ok());
      EXPECT_EQ(world.Inbound("VRI00005.001"), packet);

      world.log.lines.clear();
      ASSERT_TRUE(world.Run().ok());
      if (deletedLater) {
        EXPECT_EQ(world.Inbound("VRI00005.001"), packet);
        world.fs.AdvanceTime(listdata::kStaleFragment);
        ASSERT_TRUE(world.Run().ok());
      }
      EXPECT_EQ(KeysOf(*world.List("veldris.dat")), with({"ALPHA", "BRAVO", "CHARLIE"}));
      EXPECT_EQ(KeysOf(world.List("veldris.ibt").value_or("")), leases ? c.leasedQueued : c.queued);
      EXPECT_FALSE(world.Inbound("VRI00005.001").has_value());
    }
  }
}

}  // namespace
}  // namespace tarnwick::exchange
