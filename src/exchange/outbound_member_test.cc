// The outbound run at a member node, through RunOutbound as the run flow
// calls it.
#include "exchange/outbound_member.h"

#include <gtest/gtest.h>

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

class MemberOutboundTest : public ::testing::Test {
 protected:
  void Queue(const std::string& bytes) { n.fs.AddFile("/bbs/veldris/veldris.ibt", bytes); }
  platform::Status Run() { return RunOutbound(n.context); }

  OutboundNode n;
};

TEST_F(MemberOutboundTest, NothingQueuedEndsQuietly) {
  struct Case {
    const char* name;
    std::optional<std::string> queue;
  };
  const Case cases[] = {
      {"no VELDRIS.IBT", std::nullopt}, {"an empty one", std::string()}, {"a part-record only", std::string(449, 'p')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutboundNode node;
    if (c.queue) node.fs.AddFile("/bbs/veldris/veldris.ibt", *c.queue);
    ASSERT_TRUE(RunOutbound(node.context).ok());
    EXPECT_TRUE(node.log.lines.empty());
    EXPECT_EQ(node.RowText(9), "");
    EXPECT_TRUE(node.FilesIn("/bbs/data").empty());
    EXPECT_TRUE(node.FilesIn("/bbs/netmail").empty());
    EXPECT_FALSE(node.ModuleFile("packet.ctl").has_value());  // no sequence number taken
    EXPECT_FALSE(node.ModuleFile("tarnwick.tmp").has_value());
    // Not created when missing; when there, it is left for the door, which
    // may be writing its first record into it right now.
    EXPECT_EQ(node.ListFile("veldris.ibt"), c.queue);
  }
}

TEST_F(MemberOutboundTest, SendsTheQueueAsOneAnnouncedPacket) {
  Queue(Entries({1, 2, 3}));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(n.FilesIn("/bbs/data"), std::vector<std::string>{"vri00007.001"});
  EXPECT_EQ(n.DataFile("vri00007.001"), Entries({1, 2, 3}, true));
  // An empty netmail directory: the scan finds only its marker, 0.
  EXPECT_EQ(n.FilesIn("/bbs/netmail"), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(n.FilesIn("/bbs/veldris"), std::vector<std::string>{});
  EXPECT_FALSE(n.ModuleFile("tarnwick.tmp").has_value());
  EXPECT_EQ(n.log.lines, (std::vector<std::string>{"Starting VELDRIS IBBS in OUTBOUND Mode",
                                                   "Packet to Node 1:100/1, attached to 2.MSG"}));
  EXPECT_EQ(n.RowText(9).substr(33), " OUTBOUND");
  EXPECT_EQ(n.console.screen().At(9, 35).colour, 15);
  EXPECT_EQ(n.RowText(13).substr(12, 2), " 3");
  EXPECT_EQ(n.console.screen().At(13, 14).colour, 14);
  EXPECT_EQ(n.RowText(13).substr(58), "1:100/1");
}

TEST_F(MemberOutboundTest, LeftoversInTheStagingFileGoFirst) {
  n.fs.AddFile("/bbs/tarnwick/tarnwick.tmp", Entries({1, 2}));
  Queue(Entries({3, 4, 5}));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(n.DataFile("vri00007.001"), Entries({1, 2, 3, 4, 5}, true));
  EXPECT_FALSE(n.ModuleFile("tarnwick.tmp").has_value());
}

TEST_F(MemberOutboundTest, LeftoversInTheStagingFileGoOutWithoutNewEntries) {
  n.fs.AddFile("/bbs/tarnwick/tarnwick.tmp", Entries({1, 2}));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(n.DataFile("vri00007.001"), Entries({1, 2}, true));
  EXPECT_EQ(n.RowText(13).substr(12, 2), " 0");
}

// A single entry left by an interrupted run, in any of its working files,
// goes out by itself; an empty VELDRIS.IBT beside it is the door's and is
// left alone, as when nothing waits at all.
TEST(MemberOutbound, ASingleLeftoverEntryGoesOutWithoutWaitingForAnother) {
  struct Case {
    const char* leftover;
    std::optional<std::string> queue;
  };
  const Case cases[] = {
      {"/bbs/tarnwick/tarnwick.tmp", std::nullopt}, {"/bbs/tarnwick/tarnwick.tmp", std::string()},
      {"/bbs/veldris/tarnwick.ibt", std::nullopt},  {"/bbs/veldris/tarnwick.ibt", std::string()},
      {"/bbs/veldris/tarnwick.ibn", std::nullopt},  {"/bbs/veldris/tarnwick.ibn", std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.leftover) + (c.queue ? " beside an empty VELDRIS.IBT" : ""));
    OutboundNode node;
    node.fs.AddFile(c.leftover, Entries({1}));
    if (c.queue) node.fs.AddFile("/bbs/veldris/veldris.ibt", *c.queue);
    ASSERT_TRUE(RunOutbound(node.context).ok());
    EXPECT_EQ(node.DataFile("vri00007.001"), Entries({1}, true));
    EXPECT_FALSE(node.ModuleFile("tarnwick.tmp").has_value());
    EXPECT_FALSE(node.ListFile("tarnwick.ibt").has_value());
    EXPECT_FALSE(node.ListFile("tarnwick.ibn").has_value());
    EXPECT_EQ(node.ListFile("veldris.ibt"), c.queue);
  }
}

TEST_F(MemberOutboundTest, OnlyWholeRecordsGoOutAndTheCounterShowsTheFraction) {
  Queue(Entries({1}) + std::string(50, 'x'));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(n.DataFile("vri00007.001"), Entries({1}, true));
  EXPECT_EQ(n.RowText(13).substr(12, 9), " 1.111111");
}

TEST_F(MemberOutboundTest, SequenceAndMessageNumbersFollowOnAcrossRuns) {
  Queue(Entries({1}));
  ASSERT_TRUE(Run().ok());
  OutboundNode& first = n;
  // The next run: a new context on the same files.
  exchange::RunContext next{first.fs, first.display, first.clock, first.log, first.config, first.settings};
  Queue(Entries({2}));
  ASSERT_TRUE(RunOutbound(next).ok());
  EXPECT_EQ(n.FilesIn("/bbs/data"), (std::vector<std::string>{"vri00007.001", "vri00007.002"}));
  EXPECT_EQ(n.DataFile("vri00007.002"), Entries({2}, true));
  // The scan finds 2.MSG; the next message skips one number.
  EXPECT_EQ(n.FilesIn("/bbs/netmail"), (std::vector<std::string>{"2.msg", "4.msg"}));
}

TEST_F(MemberOutboundTest, AWrappedCounterExtendsAPacketStillWaiting) {
  n.fs.AddFile("/bbs/tarnwick/packet.ctl", std::string("\xe7\x03", 2));  // 999
  Queue(Entries({1}));
  ASSERT_TRUE(Run().ok());  // VRI00007.001 after the wrap
  exchange::RunContext next{n.fs, n.display, n.clock, n.log, n.config, n.settings};
  n.fs.AddFile("/bbs/tarnwick/packet.ctl", std::string("\xe7\x03", 2));
  Queue(Entries({2}));
  n.log.lines.clear();
  ASSERT_TRUE(RunOutbound(next).ok());
  // The mailer has not sent 2.MSG yet: the packet is still waiting.
  EXPECT_EQ(n.DataFile("vri00007.001"), Entries({1, 2}, true));
  EXPECT_EQ(n.FilesIn("/bbs/netmail"), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(n.log.lines,
            (std::vector<std::string>{"Starting VELDRIS IBBS in OUTBOUND Mode", "Updated Existing IBBS Data Packet"}));
}

// The counter comes round onto a packet still waiting for another address:
// the next number is used, and the ledger names the packet written.
TEST_F(MemberOutboundTest, APacketWaitingForAnotherAddressPassesItsNumberOn) {
  // Announced to the co-ordinator of before; the route has changed since.
  n.fs.AddFile("/bbs/data/vri00007.001", Entries({1}, true));
  ASSERT_TRUE(
      transport::WriteAttachNetmail(n.context.Mailer(), n.context.Numbering(), "/bbs/data/vri00007.001", 7, nullptr)
          .ok());
  platform::SetText(n.config.routeAddress, "1:300/9");
  n.settings = config::DeriveRunSettings(n.config);
  Queue(Entries({2}));
  FileLedger ledger(n.fs, n.log, {});
  n.context.ledger = &ledger;
  ASSERT_TRUE(Run().ok());
  ASSERT_TRUE(ledger.Close().ok());
  EXPECT_EQ(n.DataFile("vri00007.001"), Entries({1}, true));
  EXPECT_EQ(n.DataFile("vri00007.002"), Entries({2}, true));
  const platform::Result<LedgerContents> contents = ReadLedger(n.fs);
  ASSERT_TRUE(contents.ok());
  ASSERT_EQ(contents->lines.size(), 1u);
  EXPECT_EQ(contents->lines[0].entry.packet, "VRI00007.002");
}

TEST_F(MemberOutboundTest, ADataDirectoryTheMailerCannotUseTakesNothing) {
  for (std::string dir : {"/bbs/" + std::string(55, 'd'), std::string("/bbs/my data")}) {
    SCOPED_TRACE(dir);
    OutboundNode node;
    node.fs.AddDirectory(dir);
    platform::SetText(node.config.dataDir, dir);
    node.settings = config::DeriveRunSettings(node.config);
    node.fs.AddFile("/bbs/veldris/veldris.ibt", Entries({1, 2}));
    platform::Status s = RunOutbound(node.context);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.path(), dir);
    EXPECT_EQ(node.ListFile("veldris.ibt"), Entries({1, 2}));
    EXPECT_EQ(node.FilesIn("/bbs/veldris"), std::vector<std::string>{"veldris.ibt"});
    EXPECT_TRUE(node.FilesIn(dir).empty());
    EXPECT_TRUE(node.log.lines.empty());
  }
}

// A directory typed with a blank in front names the same directory: the
// queue, the packet, the message number scan and the netmail all find it.
TEST_F(MemberOutboundTest, BlanksAroundTheConfiguredDirectoriesAreNoPartOfTheirNames) {
  platform::SetText(n.config.listDir, std::string(" ") + OutboundNode::kListDir);
  platform::SetText(n.config.dataDir, std::string("  ") + OutboundNode::kDataDir);
  platform::SetText(n.config.netmailDir, std::string(" ") + OutboundNode::kNetmailDir);
  n.settings = config::DeriveRunSettings(n.config);
  n.fs.AddFile("/bbs/netmail/5.msg", "someone else's message");
  Queue(Entries({1, 2}));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(n.FilesIn("/bbs/data"), std::vector<std::string>{"vri00007.001"});
  EXPECT_EQ(n.DataFile("vri00007.001"), Entries({1, 2}, true));
  // The scan saw 5.MSG in the directory the message went to.
  EXPECT_EQ(n.FilesIn("/bbs/netmail"), (std::vector<std::string>{"5.msg", "7.msg"}));
  EXPECT_EQ(n.Netmail("7.msg")->substr(72, 23), std::string("/bbs/data/vri00007.001") + '\0');
  EXPECT_TRUE(n.FilesIn("/bbs/veldris").empty());
  EXPECT_EQ(n.log.lines.back(), "Packet to Node 1:100/1, attached to 7.MSG");
}

TEST_F(MemberOutboundTest, EntriesOfAnInterruptedRunGoOutWithTheNextOne) {
  // An earlier run took VELDRIS.IBT over and stopped; the door has appended since.
  n.fs.AddFile("/bbs/veldris/tarnwick.ibt", Entries({1, 2}));
  n.fs.AddFile("/bbs/veldris/tarnwick.ibn", Entries({3}));
  Queue(Entries({4}));
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(n.DataFile("vri00007.001"), Entries({1, 2, 3, 4}, true));
  EXPECT_TRUE(n.FilesIn("/bbs/veldris").empty());
  EXPECT_EQ(n.RowText(13).substr(12, 2), " 4");
}

// A failure at any step leaves every entry where a later run finds it.
TEST_F(MemberOutboundTest, AFailedRunLosesNothing) {
  struct Case {
    platform::FileOperation operation;
    int nth;
  };
  const Case cases[] = {{platform::FileOperation::kRename, 1}, {platform::FileOperation::kWrite, 1},
                        {platform::FileOperation::kSync, 1},   {platform::FileOperation::kDelete, 1},
                        {platform::FileOperation::kWrite, 2},  {platform::FileOperation::kSync, 2},
                        {platform::FileOperation::kSync, 3},   {platform::FileOperation::kDelete, 2},
                        {platform::FileOperation::kWrite, 4},  {platform::FileOperation::kOpen, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.operation)) + " #" + std::to_string(c.nth));
    OutboundNode node;
    node.fs.AddFile("/bbs/veldris/veldris.ibt", Entries({1, 2}));
    node.fs.FailNext(c.operation, 5 /* EIO */, c.nth);
    platform::Status failed = RunOutbound(node.context);
    exchange::RunContext next{node.fs, node.display, node.clock, node.log, node.config, node.settings};
    ASSERT_TRUE(RunOutbound(next).ok());
    std::string sent;
    for (const std::string& name : node.FilesIn("/bbs/data")) sent += *node.DataFile(name);
    // Sent at least once; twice only when the failure came after the packet.
    EXPECT_NE(sent.find(Entries({1, 2}, true)), std::string::npos) << failed.ToString();
    EXPECT_TRUE(node.FilesIn("/bbs/veldris").empty());
    EXPECT_FALSE(node.ModuleFile("tarnwick.tmp").has_value());
  }
}

TEST(RetireTakenOver, RecordsWrittenAfterTheCopyWaitForTheNextRun) {
  OutboundNode n;
  n.fs.AddFile("/bbs/veldris/tarnwick.ibt", Entries({1, 2, 3}));
  n.fs.AddFile("/bbs/veldris/tarnwick.ibn", Entries({9}));
  ASSERT_TRUE(RetireTakenOver(n.context, 2).ok());
  EXPECT_EQ(n.ListFile("tarnwick.ibn"), Entries({9, 3}));
  EXPECT_FALSE(n.ListFile("tarnwick.ibt").has_value());
}

}  // namespace
}  // namespace tarnwick::exchange
