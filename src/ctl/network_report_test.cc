#include "ctl/network_report.h"

#include <chrono>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config/config_record.h"
#include "ctl/ctl.h"
#include "doubles/fake_clock.h"
#include "exchange/ledger.h"
#include "support/node_world.h"
#include "support/quiet_run.h"
#include "support/record_images.h"
#include "support/recording_log.h"
#include "transport/netmail_writer.h"

namespace tarnwick::ctl {
namespace {

using namespace std::chrono_literals;
using Node = support::ExampleNode;


// A co-ordinator (1:100/1) with three members: 1:100/5 sends every day,
// 1:100/7 fell silent ten days ago, 1:100/9 has a packet waiting for the
// mailer. Node 12, not in the table, sends packets that stay in the inbound.
// The ledger is written as the runs write it, day by day.
class ScriptedNetwork : public ::testing::Test {
 protected:
  ScriptedNetwork() {
    node.nodeTable = support::NodeTable({Node::Named(1, "Co-ordinator Board"),
                                         Node::Named(5, "Member Board Five"),
                                         Node::Named(7, "Member Board Seven"),
                                         Node::Named(9, "Member Board Nine")});
    node.Write();
    // 2023-11-14T22:13:20Z, the memory file system's start, is day 0.
    exchange::FileLedger ledger(node.fs, log, nullptr);
    int sequence = 1;
    const auto packet = [&sequence](const char* prefix, int to) {
      char name[16];
      std::snprintf(name, sizeof name, "%s%05d.%03d", prefix, to, sequence++ % 1000);
      return std::string(name);
    };
    for (int day = 0; day < 20; ++day) {
      // The members' packets, merged by the co-ordinator's inbound run.
      ledger.Record({exchange::LedgerRun::kCoordinatorIn, "1:100/5", packet("VRI", 5),
                     exchange::LedgerKind::kEntries, 3, 2, 1, 1350, std::nullopt});
      if (day < 10) {
        ledger.Record({exchange::LedgerRun::kCoordinatorIn, "1:100/7", packet("VRI", 7),
                       exchange::LedgerKind::kEntries, 1, 1, 0, 450, std::nullopt});
      }
      if (day % 7 == 0) {
        ledger.Record({exchange::LedgerRun::kCoordinatorIn, "1:100/9", packet("VRI", 9),
                       exchange::LedgerKind::kEntries, 2, 2, 0, 900, std::nullopt});
      }
      node.fs.AdvanceTime(1h);
      // Its outbound run: entries and the category table to each.
      for (int to : {5, 7, 9}) {
        ledger.Record({exchange::LedgerRun::kCoordinatorOut, "1:100/" + std::to_string(to), packet("VRO", to),
                       exchange::LedgerKind::kEntries, 4, std::nullopt, std::nullopt, 1800,
                       std::to_string(sequence) + ".MSG"});
      }
      for (int to : {5, 7, 9}) {
        ledger.Record({exchange::LedgerRun::kCoordinatorOut, "1:100/" + std::to_string(to), packet("VRG", to),
                       exchange::LedgerKind::kCategories, 40, std::nullopt, std::nullopt, 1480,
                       std::to_string(sequence) + ".MSG"});
      }
      if (day < 19) node.fs.AdvanceTime(23h);
    }
    EXPECT_FALSE(ledger.failed());
    // Node 9's last packet waits: its netmail is unsent. Node 5's is stale:
    // the packer took it and no netmail names it any more.
    node.fs.AddFile("/srv/fido/data/vro00009.061", std::string(1800, 'x'));
    node.fs.AddFile("/srv/fido/data/vro00005.059", std::string(1800, 'x'));
    config::RunSettings settings = config::DeriveRunSettings(node.record);
    platform::FakeClock clock;
    support::NoDisplay display;
    support::RecordingLog netmailLog;
    exchange::RunContext context{node.fs, display, clock, netmailLog, node.record, settings};
    const config::NodeEntry nine = Node::Named(9, "Member Board Nine");
    EXPECT_TRUE(transport::WriteAttachNetmail(context.Mailer(), context.Numbering(), "/SRV/FIDO/DATA/VRO00009.061", 9,
                                              &nine, transport::Flush::kNow, "")
                    .ok());
    // Two packets of node 12 lie in the inbound.
    node.fs.AddFile("/srv/fido/inbound/vri00012.001", std::string(450, 'y'));
    node.fs.AddFile("/srv/fido/inbound/vri00012.002", std::string(450, 'y'));
    node.fs.AddFile("/srv/fido/inbound/vri00005.099", std::string(450, 'y'));  // listed: taken next run
    node.fs.AdvanceTime(2h);  // now: three hours after node 5's last packet
  }

  int Ctl(std::vector<std::string> args) {
    std::ostringstream outText;
    std::ostringstream errorText;
    const int status = RunCtl(args, node.fs, node.host, outText, errorText);
    out = outText.str();
    errors = errorText.str();
    return status;
  }

  Node node{true};
  support::RecordingLog log;
  std::string out;
  std::string errors;
};

TEST_F(ScriptedNetwork, TextReportShowsEachNodeAndTheOneOutsideTheTable) {
  ASSERT_EQ(0, Ctl({"network"})) << errors;
  EXPECT_EQ(
      "network at 1:100/1 (co-ordinator), 2023-12-04 01:13 UTC; entries over 30 days, silent after 7 days\n"
      "node           name                     last received     age  last sent         age     in    new    out "
      "waiting\n"
      "1:100/5        Member Board Five        2023-12-03 22:13   3h  2023-12-03 23:13   2h     60     40     80 "
      "      0\n"
      "1:100/7        Member Board Seven       2023-11-23 22:13  10d  2023-12-03 23:13   2h     10     10     80 "
      "      0  SILENT\n"
      "1:100/9        Member Board Nine        2023-11-28 22:13   5d  2023-12-03 23:13   2h      6      6     80 "
      "      1\n"
      "sent packets, not in the node table:\n"
      "node 12        last received -, 2 packets in the inbound\n",
      out);
}

TEST_F(ScriptedNetwork, DaysAndSilentChangeThePeriodAndTheFlag) {
  ASSERT_EQ(0, Ctl({"network", "--days", "7", "--silent=5"})) << errors;
  EXPECT_NE(out.find("entries over 7 days, silent after 5 days"), std::string::npos) << out;
  // Node 5: seven days of 3 in, 4 out; node 9 is silent after five days.
  EXPECT_NE(out.find("     21     14     28       0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("      2      2     28       1  SILENT\n"), std::string::npos) << out;
}

TEST_F(ScriptedNetwork, JsonGivesTheSameForScripts) {
  ASSERT_EQ(0, Ctl({"--json", "network"})) << errors;
  EXPECT_NE(out.find("{\"kind\":\"node\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"address\":\"1:100/7\",\"name\":\"Member Board Seven\",\"lastReceived\":\"2023-11-23T22:13:20Z\","
                     "\"lastReceivedPacket\":\"VRI00007."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"entriesIn\":10,\"entriesNew\":10,\"entriesOut\":80,\"waiting\":0,\"silent\":true"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"waiting\":1,\"silent\":false"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"kind\":\"unlisted\",\"text\":\"node 12 "), std::string::npos) << out;
  EXPECT_NE(out.find("\"inboundPackets\":2"), std::string::npos) << out;
  EXPECT_EQ(out.find("\"kind\":\"columns\""), std::string::npos) << "the table heads are for people only";
  EXPECT_EQ(out.find("\n"), out.size() - 1) << "one line";
}

TEST_F(ScriptedNetwork, MetricsFileHoldsEveryGaugeAndIsRenamedIntoPlace) {
  ASSERT_EQ(0, Ctl({"network", "--metrics", "/srv/fido/log/tarnwick.prom"})) << errors;
  const std::optional<std::string> metrics = node.fs.FileBytes("/srv/fido/log/tarnwick.prom");
  ASSERT_TRUE(metrics);
  EXPECT_FALSE(node.fs.FileBytes("/srv/fido/log/tarnwick.prom.tmp")) << "the temporary name is gone";
  for (const char* line : {
           "# TYPE tarnwick_node_last_received_timestamp_seconds gauge\n",
           "tarnwick_node_last_received_timestamp_seconds{node=\"1:100/7\",name=\"Member Board Seven\"} 1700777600\n",
           "tarnwick_node_entries_received{node=\"1:100/5\",name=\"Member Board Five\"} 60\n",
           "tarnwick_node_entries_sent{node=\"1:100/9\",name=\"Member Board Nine\"} 80\n",
           "tarnwick_node_waiting_packets{node=\"1:100/9\",name=\"Member Board Nine\"} 1\n",
           "tarnwick_node_silent{node=\"1:100/7\",name=\"Member Board Seven\"} 1\n",
           "tarnwick_node_silent{node=\"1:100/5\",name=\"Member Board Five\"} 0\n",
           "tarnwick_unlisted_node_inbound_packets{node=\"node 12\"} 2\n",
       }) {
    EXPECT_NE(metrics->find(line), std::string::npos) << line << *metrics;
  }
}

TEST_F(ScriptedNetwork, PageHasOneNodeElementPerNodeWithItsColourClass) {
  ASSERT_EQ(0, Ctl({"network", "--html", "/srv/fido/log/network.html"})) << errors;
  const std::optional<std::string> page = node.fs.FileBytes("/srv/fido/log/network.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<g class=\"node age-day\" data-node=\"1:100/5\">"), std::string::npos);
  EXPECT_NE(page->find("<g class=\"node age-silent\" data-node=\"1:100/7\">"), std::string::npos);
  EXPECT_NE(page->find("<g class=\"node age-week\" data-node=\"1:100/9\">"), std::string::npos);
  EXPECT_EQ(page->find("<script"), std::string::npos);
  EXPECT_EQ(page->find("http"), std::string::npos) << "nothing outside the page";
}

TEST(NetworkReport, AMemberSeesItsCoordinator) {
  Node member(false);
  member.nodeTable = support::NodeTable({Node::Named(1, "Co-ordinator Board")});
  member.Write();
  member.fs.AddFile("/srv/fido/module/veldnode.dat", member.nodeTable);
  support::RecordingLog log;
  exchange::FileLedger ledger(member.fs, log, nullptr);
  ledger.Record({exchange::LedgerRun::kMemberOut, "1:100/1", "VRI00005.001", exchange::LedgerKind::kEntries, 2,
                 std::nullopt, std::nullopt, 900, "3.MSG"});
  member.fs.AdvanceTime(1h);
  ledger.Record({exchange::LedgerRun::kMemberIn, "1:100/1", "VRO00005.007", exchange::LedgerKind::kEntries, 5, 3, 2,
                 2250, std::nullopt});
  member.fs.AdvanceTime(1h);
  platform::Result<NetworkView> view = ReadNetwork(member.fs, {}, member.fs.now() / 1'000'000'000);
  ASSERT_TRUE(view.ok()) << view.status().ToString();
  ASSERT_EQ(1u, view->nodes.size());
  const NodeActivity& coordinator = view->nodes[0];
  EXPECT_EQ("1:100/1", coordinator.address);
  EXPECT_EQ("Co-ordinator Board", coordinator.name);
  EXPECT_EQ("VRO00005.007", coordinator.lastReceivedPacket);
  EXPECT_EQ("VRI00005.001", coordinator.lastSentPacket);
  EXPECT_EQ(5u, coordinator.entriesIn);
  EXPECT_EQ(3u, coordinator.entriesNew);
  EXPECT_EQ(2u, coordinator.entriesOut);
  EXPECT_FALSE(coordinator.silent);
  EXPECT_TRUE(view->unlisted.empty());
}

TEST(NetworkReport, AgeTextTakesTheLargestUnitThatReadsWell) {
  const struct {
    std::int64_t age;
    const char* text;
  } cases[] = {{0, "0s"}, {59, "59s"}, {60, "1m"}, {3599, "59m"}, {3600, "1h"}, {47 * 3600, "47h"},
               {48 * 3600, "2d"}, {-5, "0s"}};
  for (const auto& c : cases) EXPECT_EQ(c.text, AgeText(1000000 - c.age, 1000000)) << c.age;
  EXPECT_EQ("-", AgeText(std::nullopt, 5));
}

TEST(NetworkReport, WrongDaysAreAUsageError) {
  Node coordinator(true);
  coordinator.Write();
  for (const char* days : {"0", "-3", "x", "123456"}) {
    std::ostringstream out;
    std::ostringstream errors;
    EXPECT_EQ(kExitUsage, RunCtl({"network", "--days", days}, coordinator.fs, coordinator.host, out, errors)) << days;
    EXPECT_NE(errors.str().find("--days wants a whole number"), std::string::npos) << errors.str();
  }
}

}  // namespace
}  // namespace tarnwick::ctl
