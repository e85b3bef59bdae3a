#include "transport/packet_builder.h"

#include <gtest/gtest.h>

#include <random>

#include "doubles/fault_injection.h"
#include "support/outbound_fixture.h"
#include "support/record_images.h"
#include "transport/netmail_writer.h"

namespace tarnwick::transport {
namespace {

using outbound_test::Entries;
using outbound_test::OutboundNode;
using support::Bytes;

// A netmail as this node (1:100/7) writes it to announce the packet at
// `subject`, as the mailer finds it.
StoredMessageHeader OwnHeader(const std::string& subject, std::uint16_t attribute) {
  StoredMessageHeader h;
  const std::string from = "VELDRIS IBBS";
  std::copy(from.begin(), from.end(), h.fromUserName.begin());
  std::copy(subject.begin(), subject.end(), h.subject.begin());
  h.attribute = attribute;
  h.origZone = 1;
  h.origNet = 100;
  h.origNode = 7;
  return h;
}
std::string MessageFor(const std::string& subject, std::uint16_t attribute) {
  return Bytes(OwnHeader(subject, attribute).Encode()) + NetmailBody("1:100/1", "1:100/7", true);
}

// What a build gives back for the run to show and log: the destination and
// message name of the netmail that announces a new packet, or "waiting" for
// a packet still waiting that took the records.
std::string Outcome(const platform::Result<BuiltPacket>& built) {
  if (!built.ok()) return built.status().ToString();
  if (!built->announcement) return "waiting";
  return built->announcement->destination + " " + built->announcement->messageName;
}

class PacketBuilderTest : public ::testing::Test {
 protected:
  void Stage(const std::string& bytes) { n.fs.AddFile("/bbs/tarnwick/tarnwick.tmp", bytes); }
  platform::Result<BuiltPacket> Build() {
    return BuildOutboundPacket(n.context.Mailer(), n.context.Numbering(), n.context.log, "VRI", "004", 7, nullptr);
  }
  std::optional<std::string> Packet() const { return n.DataFile("vri00007.004"); }
  // The packet of this run, still waiting for the mailer.
  void Waiting(const std::string& bytes, std::uint16_t attribute = 403) {
    n.fs.AddFile("/bbs/data/vri00007.004", bytes);
    n.fs.AddFile("/bbs/netmail/9.msg", MessageFor("/bbs/data/vri00007.004", attribute));
  }

  OutboundNode n;
};

TEST_F(PacketBuilderTest, ANewPacketHoldsTheStagedRecordsWithWordEClearedAndIsAnnounced) {
  Stage(Entries({1, 2, 3}));
  const platform::Result<BuiltPacket> built = Build();
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(Packet(), Entries({1, 2, 3}, /*asPacket=*/true));
  EXPECT_EQ(Packet()->size(), 1350u);
  EXPECT_EQ(Outcome(built), "1:100/1 1.MSG");
  std::string message = *n.Netmail("1.msg");
  EXPECT_EQ(message.substr(72, 23), std::string("/bbs/data/vri00007.004") + '\0');
  // The staging file is only read.
  EXPECT_EQ(n.ModuleFile("tarnwick.tmp"), Entries({1, 2, 3}));
}

TEST_F(PacketBuilderTest, AWaitingPacketIsExtendedWithoutASecondNetmail) {
  Waiting(Entries({1, 2}, true));
  Stage(Entries({3, 4, 5}));
  const platform::Result<BuiltPacket> built = Build();
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(Packet(), Entries({1, 2, 3, 4, 5}, true));
  EXPECT_EQ(Outcome(built), "waiting");
  EXPECT_EQ(n.FilesIn("/bbs/netmail"), std::vector<std::string>{"9.msg"});
}

TEST(PacketBuilder, AWaitingPacketEndingInAFragmentGetsTheRecordsBehindItsLastWholeOne) {
  struct Case {
    std::string existing;
    std::string expected;
  };
  const Case cases[] = {
      {Entries({1, 2}, true) + std::string(100, 'f'), Entries({1, 2, 3}, true)},
      {Entries({1, 2}, true) + std::string(300, 'f'), Entries({1, 2, 3}, true)},
      // Shorter than one record: it still counts as there, written from record 1.
      {std::string(200, 'f'), Entries({3}, true)},
  };
  for (const Case& c : cases) {
    OutboundNode node;
    node.fs.AddFile("/bbs/data/vri00007.004", c.existing);
    node.fs.AddFile("/bbs/netmail/9.msg", MessageFor("/bbs/data/vri00007.004", 403));
    node.fs.AddFile("/bbs/tarnwick/tarnwick.tmp", Entries({3}));
    const platform::Result<BuiltPacket> built = BuildOutboundPacket(node.context.Mailer(), node.context.Numbering(),
                                                                    node.context.log, "VRI", "004", 7, nullptr);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(node.DataFile("vri00007.004"), c.expected);
    EXPECT_EQ(Outcome(built), "waiting");
  }
}

TEST_F(PacketBuilderTest, APacketNoUnsentNetmailNamesIsStaleAndReplaced) {
  // The packer copied the packet long ago and left it; the counter wrapped.
  n.fs.AddFile("/bbs/data/vri00007.004", Entries({1, 2}, true) + "tail");
  n.fs.AddFile("/bbs/netmail/9.msg", MessageFor("/bbs/data/vri00007.003", 403));
  Stage(Entries({3, 4}));
  const platform::Result<BuiltPacket> built = Build();
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(Packet(), Entries({3, 4}, true));
  EXPECT_EQ(Outcome(built), "1:100/1 1.MSG");
}

// Only a netmail this node wrote makes a packet wait: one that came in from
// elsewhere and names the same path (a stale packet the counter wrapped
// onto) would have the new entries appended to a file nobody sends.
TEST_F(PacketBuilderTest, ANetmailThisNodeDidNotWriteDoesNotMakeThePacketWait) {
  const std::string subject = "/bbs/data/vri00007.004";
  struct Case {
    const char* what;
    std::string message;
  };
  StoredMessageHeader otherSender = OwnHeader(subject, 403);
  otherSender.fromUserName = {};
  std::copy_n("Some Sysop", 10, otherSender.fromUserName.begin());
  StoredMessageHeader otherNode = OwnHeader(subject, 403);
  otherNode.origNode = 9;
  StoredMessageHeader otherNet = OwnHeader(subject, 403);
  otherNet.origNet = 200;
  const std::string body = NetmailBody("1:100/1", "1:100/7", true);
  const Case cases[] = {
      {"another sender", Bytes(otherSender.Encode()) + body},
      {"not Local", Bytes(OwnHeader(subject, 403 & ~kAttributeLocal).Encode()) + body},
      {"no file attached", Bytes(OwnHeader(subject, 403 & ~kAttributeFileAttached).Encode()) + body},
      {"another node", Bytes(otherNode.Encode()) + body},
      {"another net", Bytes(otherNet.Encode()) + body},
      {"no kludge lines", Bytes(OwnHeader(subject, 403).Encode())},
      {"another node's kludge lines",
       Bytes(OwnHeader(subject, 403).Encode()) + NetmailBody("1:100/7", "1:100/9", true)},
      {"no TID line", Bytes(OwnHeader(subject, 403).Encode()) + body.substr(0, body.find("\x01TID"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutboundNode node;
    node.fs.AddFile("/bbs/data/vri00007.004", Entries({1, 2}, true));
    node.fs.AddFile("/bbs/netmail/9.msg", c.message);
    node.fs.AddFile("/bbs/tarnwick/tarnwick.tmp", Entries({3}));
    ASSERT_TRUE(
        BuildOutboundPacket(node.context.Mailer(), node.context.Numbering(), node.context.log, "VRI", "004", 7, nullptr)
            .ok());
    EXPECT_EQ(node.DataFile("vri00007.004"), Entries({3}, true)) << "written afresh";
    EXPECT_EQ(node.FilesIn("/bbs/netmail"), (std::vector<std::string>{"1.msg", "9.msg"})) << "and announced";
    EXPECT_EQ(node.Netmail("9.msg"), c.message);
  }
}

TEST_F(PacketBuilderTest, APacketWhoseNetmailWasSentIsStaleAndReplaced) {
  Waiting(Entries({1, 2}, true), 403 | kAttributeSent);
  Stage(Entries({3}));
  ASSERT_TRUE(Build().ok());
  EXPECT_EQ(Packet(), Entries({3}, true));
  EXPECT_EQ(n.FilesIn("/bbs/netmail"), (std::vector<std::string>{"1.msg", "9.msg"}));
}

TEST_F(PacketBuilderTest, AnEmptyStagingFileStillMakesAnAnnouncedEmptyPacket) {
  Stage("");
  ASSERT_TRUE(Build().ok());
  EXPECT_EQ(Packet(), "");
  EXPECT_TRUE(n.Netmail("1.msg").has_value());
}

TEST_F(PacketBuilderTest, APartRecordAtTheEndOfTheStagingFileIsNotSent) {
  Stage(Entries({1, 2}) + std::string(449, 'x'));
  ASSERT_TRUE(Build().ok());
  EXPECT_EQ(Packet(), Entries({1, 2}, true));
}

TEST_F(PacketBuilderTest, ManyRecordsCrossTheCopyChunksInOrder) {
  std::string staged, expected;
  for (int i = 1; i <= 600; ++i) {
    staged += outbound_test::EntryBytes(i);
    expected += outbound_test::PacketRecord(i);
  }
  Stage(staged);
  ASSERT_TRUE(Build().ok());
  EXPECT_EQ(Packet(), expected);
}

TEST_F(PacketBuilderTest, AFailedWriteEndsTheBuildWithoutANetmail) {
  Stage(Entries({1}));
  n.fs.FailNext(platform::FileOperation::kWrite, 28 /* ENOSPC */);
  EXPECT_FALSE(Build().ok());
  EXPECT_TRUE(n.FilesIn("/bbs/netmail").empty());
  EXPECT_TRUE(n.log.lines.empty());
  // Nothing of the new packet stays: no empty or part packet for the mailer.
  EXPECT_TRUE(n.FilesIn("/bbs/data").empty());
}

TEST_F(PacketBuilderTest, AFailedFlushEndsTheBuildWithoutANetmail) {
  Stage(Entries({1}));
  n.fs.FailNext(platform::FileOperation::kSync, 5 /* EIO */);
  EXPECT_FALSE(Build().ok());
  EXPECT_TRUE(n.FilesIn("/bbs/netmail").empty());
  EXPECT_TRUE(n.FilesIn("/bbs/data").empty());
}

// A new packet is written whole as a file with no name, or where the host
// has none under a working name, and only then takes its name; a stale one
// of that name goes only once the new one is whole.
TEST_F(PacketBuilderTest, ANewPacketAppearsWholeAndAStaleOneGoesOnlyThen) {
  const std::string nameless = "/bbs/data/(new file)";
  const std::string working = "/bbs/data/~pkt.$$$";
  const struct {
    bool namelessFiles;
    std::vector<std::string> steps;
  } cases[] = {
      {true,
       {"open " + nameless, "write " + nameless, "fsync " + nameless, "delete /bbs/data/vri00007.004",
        "link " + nameless + " -> /bbs/data/vri00007.004"}},
      {false,
       {"open " + working, "write " + working, "fsync " + working, "delete /bbs/data/vri00007.004",
        "rename " + working + " -> /bbs/data/vri00007.004"}},
  };
  for (const auto& c : cases) {
    OutboundNode node;
    node.fs.SetNamelessFilesAvailable(c.namelessFiles);
    node.fs.AddFile("/bbs/tarnwick/tarnwick.tmp", Entries({1, 2}));
    node.fs.AddFile("/bbs/data/vri00007.004", Entries({8}, true));  // stale: no netmail names it
    platform::FaultInjectingFileSystem recording(node.fs);
    exchange::RunContext context{recording, node.display, node.clock, node.log, node.config, node.settings};
    ASSERT_TRUE(BuildOutboundPacket(context.Mailer(), context.Numbering(), context.log, "VRI", "004", 7, nullptr).ok());
    EXPECT_EQ(node.DataFile("vri00007.004"), Entries({1, 2}, true));
    EXPECT_EQ(node.FilesIn("/bbs/data"), std::vector<std::string>{"vri00007.004"});
    std::vector<std::string> steps;
    for (const platform::FileStep& step : recording.steps()) {
      if (step.hostPath.rfind("/bbs/data/", 0) != 0) continue;
      steps.push_back(std::string(platform::StepOperationName(step.kind)) + " " + step.hostPath);
    }
    EXPECT_EQ(steps, c.steps) << "nameless files: " << c.namelessFiles;
  }
}

// Under a working name, what a killed run left there is only a working
// copy. Files with no name leave nothing to find; the old working file is
// not this run's to look for.
TEST_F(PacketBuilderTest, AWorkingFileLeftByAKilledRunIsOnlyAWorkingCopy) {
  for (bool namelessFiles : {false, true}) {
    OutboundNode node;
    node.fs.SetNamelessFilesAvailable(namelessFiles);
    node.fs.AddFile("/bbs/data/~pkt.$$$", std::string(2000, 'x'));
    node.fs.AddFile("/bbs/tarnwick/tarnwick.tmp", Entries({1}));
    ASSERT_TRUE(
        BuildOutboundPacket(node.context.Mailer(), node.context.Numbering(), node.context.log, "VRI", "004", 7, nullptr)
            .ok());
    EXPECT_EQ(node.DataFile("vri00007.004"), Entries({1}, true));
    const std::vector<std::string> left =
        namelessFiles ? std::vector<std::string>{"vri00007.004", "~pkt.$$$"} : std::vector<std::string>{"vri00007.004"};
    EXPECT_EQ(node.FilesIn("/bbs/data"), left);
  }
}

// A packet that fails on its way to its name leaves nothing behind, with
// files of no name and under a working name alike.
TEST_F(PacketBuilderTest, APacketThatCannotBePlacedLeavesNothing) {
  for (bool namelessFiles : {false, true}) {
    // The second open makes the new file (the first looks for a waiting
    // packet).
    const std::pair<platform::FileOperation, int> failures[] = {{platform::FileOperation::kOpen, 2},
                                                                {platform::FileOperation::kWrite, 1},
                                                                {platform::FileOperation::kSync, 1},
                                                                {platform::FileOperation::kRename, 1}};
    for (const auto& [failing, nth] : failures) {
      OutboundNode node;
      node.fs.SetNamelessFilesAvailable(namelessFiles);
      node.fs.AddFile("/bbs/tarnwick/tarnwick.tmp", Entries({1}));
      node.fs.FailNext(failing, 28 /* ENOSPC */, nth);
      EXPECT_FALSE(BuildOutboundPacket(node.context.Mailer(), node.context.Numbering(), node.context.log, "VRI", "004",
                                       7, nullptr)
                       .ok());
      EXPECT_TRUE(node.FilesIn("/bbs/data").empty()) << namelessFiles << " " << static_cast<int>(failing);
      EXPECT_TRUE(node.FilesIn("/bbs/netmail").empty());
      EXPECT_EQ(node.fs.openFileCount(), 0);
    }
  }
}

// An announcement that fails leaves no packet that nothing announces: its
// entries are still queued and go out under the next name.
TEST_F(PacketBuilderTest, APacketWhoseNetmailFailsIsTakenBack) {
  Stage(Entries({1}));
  n.fs.AddDirectory("/bbs/nomail");
  platform::SetText(n.config.netmailDir, "/bbs/nomail/missing");
  n.settings = config::DeriveRunSettings(n.config);
  EXPECT_FALSE(Build().ok());
  EXPECT_TRUE(n.FilesIn("/bbs/data").empty());
  EXPECT_EQ(n.ModuleFile("tarnwick.tmp"), Entries({1}));
}

// A run of many packets reads TARNWICK.TMP once and flushes them all itself:
// each packet and netmail is the same as one built alone, and nothing is
// flushed here. Also for a waiting packet, extended behind its records.
TEST_F(PacketBuilderTest, StagedRecordsReadOnceAndTheCallersFlushGiveTheSameFiles) {
  Stage(Entries({1, 2, 3}) + "part");
  auto staged = ReadStagedPacketRecords(n.fs);
  ASSERT_TRUE(staged.ok());
  EXPECT_EQ(std::string(staged->begin(), staged->end()), Entries({1, 2, 3}, true));
  const BuildOptions options{Flush::kByCaller, &*staged, nullptr};
  const platform::Result<BuiltPacket> built =
      BuildOutboundPacket(n.context.Mailer(), n.context.Numbering(), n.context.log, "VRI", "004", 7, nullptr, options);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(Packet(), Entries({1, 2, 3}, true));
  EXPECT_EQ(Outcome(built), "1:100/1 1.MSG");
  EXPECT_EQ(n.Netmail("1.msg")->substr(72, 23), std::string("/bbs/data/vri00007.004") + '\0');

  OutboundNode alone;
  alone.fs.AddFile("/bbs/tarnwick/tarnwick.tmp", Entries({1, 2, 3}) + "part");
  ASSERT_TRUE(BuildOutboundPacket(alone.context.Mailer(), alone.context.Numbering(), alone.context.log, "VRI", "004", 7,
                                  nullptr)
                  .ok());
  EXPECT_EQ(n.Netmail("1.msg"), alone.Netmail("1.msg"));

  n.fs.AddFile("/bbs/data/vri00007.004", Entries({8}, true));
  n.fs.AddFile("/bbs/netmail/9.msg", MessageFor("/bbs/data/vri00007.004", 403));
  n.fs.FailNext(platform::FileOperation::kSync, 5 /* EIO */);  // would fail a flush here
  const platform::Result<BuiltPacket> extended =
      BuildOutboundPacket(n.context.Mailer(), n.context.Numbering(), n.context.log, "VRI", "004", 7, nullptr, options);
  ASSERT_TRUE(extended.ok());
  EXPECT_EQ(Packet(), Entries({8, 1, 2, 3}, true));
  EXPECT_EQ(Outcome(extended), "waiting");
}

TEST(ToPacketRecords, GivesWhatCopyEntryFieldsGivesIntoAZeroRecord) {
  std::mt19937 random(11);
  for (int round = 0; round < 20; ++round) {
    std::array<std::uint8_t, listdata::ListEntry::kSize> image{};
    for (auto& b : image) b = static_cast<std::uint8_t>(random());
    listdata::ListEntry target;
    listdata::CopyEntryFields(listdata::ListEntry::Decode(image), target);
    std::array<std::uint8_t, listdata::ListEntry::kSize> converted = image;
    ToPacketRecords(converted);
    EXPECT_EQ(converted, target.Encode());
  }
}

TEST(CheckDataDirectory, RefusesWhatTheMailerCannotTakeAndNamesTheDirectory) {
  struct Case {
    std::string dir;
    bool ok;
  };
  const Case cases[] = {
      {"/bbs/data", true},
      {"/bbs/" + std::string(54, 'd'), true},   // packet paths of exactly 72 bytes
      {"/bbs/" + std::string(55, 'd'), false},  // 73
      {"/bbs/my data", false},
      {"/bbs/data,old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    OutboundNode n;
    n.fs.AddDirectory(c.dir);
    platform::SetText(n.config.dataDir, c.dir);
    n.settings = config::DeriveRunSettings(n.config);
    platform::Status s = CheckDataDirectory(n.context.Mailer());
    EXPECT_EQ(s.ok(), c.ok) << s.ToString();
    if (!c.ok) {
      EXPECT_EQ(s.path(), c.dir);
    }
  }
}

TEST(CheckDataDirectory, AMissingDataDirectoryIsAnError) {
  OutboundNode n;
  platform::SetText(n.config.dataDir, "/bbs/nowhere");
  n.settings = config::DeriveRunSettings(n.config);
  EXPECT_FALSE(CheckDataDirectory(n.context.Mailer()).ok());
}

}  // namespace
}  // namespace tarnwick::transport
