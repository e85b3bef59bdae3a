#include "ctl/network_report.h"

#include <cctype>
#include <chrono>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config/config_record.h"
#include "ctl/ctl.h"
#include "doubles/fake_clock.h"
#include "exchange/ledger.h"
#include "exchange/run_context.h"
#include "support/json_check.h"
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

  // Runs the command as a user would and keeps both streams for the test to look at; each call
  // replaces what the one before left.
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
      // Node 9's last packets wait with the one whose netmail is unsent: the
      // last it can have taken are the day's before.
      "1:100/9        Member Board Nine        2023-11-28 22:13   5d  2023-12-02 23:13  26h      6      6     80 "
      "      1\n"
      "1:100/9: 1 packet not taken (1 with the netmail unsent, 0 at the mailer), the oldest written 3h ago\n"
      "sent packets, not in the node table:\n"
      "node 12        last received -, 2 packets in the inbound\n",
      out);
}

TEST_F(ScriptedNetwork, DaysAndSilentChangeThePeriodAndTheFlag) {
  // The two options are given in different spellings, one with a space and one with an equals
  // sign, so both forms are tried.
  ASSERT_EQ(0, Ctl({"network", "--days", "7", "--silent=5"})) << errors;
  EXPECT_NE(out.find("entries over 7 days, silent after 5 days"), std::string::npos) << out;
  // Node 5: seven days of 3 in, 4 out; node 9 is silent after five days.
  EXPECT_NE(out.find("     21     14     28       0\n"), std::string::npos) << out;
  // Only the packet of 2023-11-28 lies within seven days, hence 2 in and 2 new. It is five days
  // and three hours old: the text would say "5d", yet that is more than five days and so silent.
  EXPECT_NE(out.find("      2      2     28       1  SILENT\n"), std::string::npos) << out;
}

TEST_F(ScriptedNetwork, JsonGivesTheSameForScripts) {
  ASSERT_EQ(0, Ctl({"--json", "network"})) << errors;
  EXPECT_NE(out.find("{\"kind\":\"node\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"address\":\"1:100/7\",\"name\":\"Member Board Seven\",\"lastReceived\":\"2023-11-23T22:13:20Z\","
                     "\"lastReceivedPacket\":\"VRI00007."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"entriesIn\":10,\"entriesNew\":10,\"entriesOut\":80,"), std::string::npos) << out;
  EXPECT_NE(out.find("\"waiting\":0,\"waitingNetmail\":0,\"waitingAtMailer\":0,\"oldestWaitingAgeSeconds\":-1,"
                     "\"mailerFailure\":\"\",\"mailerFailureAgeSeconds\":-1,\"silent\":true"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"waiting\":1,\"waitingNetmail\":1,\"waitingAtMailer\":0,\"oldestWaitingAgeSeconds\":10800,"),
            std::string::npos)
      << out;
  EXPECT_EQ(support::JsonLinesProblem(out), "") << out;
  EXPECT_NE(out.find("{\"kind\":\"unlisted\",\"text\":\"node 12 "), std::string::npos) << out;
  EXPECT_NE(out.find("\"inboundPackets\":2"), std::string::npos) << out;
  EXPECT_EQ(out.find("\"kind\":\"columns\""), std::string::npos) << "the table heads are for people only";
  EXPECT_EQ(out.find("\n"), out.size() - 1) << "one line";
}

// Reads the file back from the memory file system, where the temporary name must be gone once the
// rename is done.
TEST_F(ScriptedNetwork, MetricsFileHoldsEveryGaugeAndIsRenamedIntoPlace) {
  ASSERT_EQ(0, Ctl({"network", "--metrics", "/srv/fido/log/tarnwick.prom"})) << errors;
  const std::optional<std::string> metrics = node.fs.FileBytes("/srv/fido/log/tarnwick.prom");
  ASSERT_TRUE(metrics);
  EXPECT_FALSE(node.fs.FileBytes("/srv/fido/log/tarnwick.prom.tmp")) << "the temporary name is gone";
  // The time stamp is day 9 of the script: 1700000000 + 9 * 86400 = 1700777600.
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

// The classes follow the time since the last packet received: three hours for node 5, over the
// silent limit for node 7, five days for node 9.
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

// The co-ordinator of the examples, its table 1, 5, 7 and 11, and an empty
// ledger: a small world each test below changes in one place.
class SmallNetwork : public ::testing::Test {
 protected:
  SmallNetwork() {
    node.nodeTable = support::NodeTable({Node::Named(1, "Co-ordinator Board"), Node::Named(5, "Member Board Five"),
                                         Node::Named(7, "Member Board Seven"), Node::Named(11, "Eleven & Sons <BBS>")});
    node.Write();
  }
  void Record(const exchange::LedgerEntry& entry) {
    exchange::FileLedger ledger(node.fs, log, nullptr);
    ledger.Record(entry);
  }
  static exchange::LedgerEntry In(int from, const char* packet) {
    return {exchange::LedgerRun::kCoordinatorIn, "1:100/" + std::to_string(from), packet,
            exchange::LedgerKind::kEntries, 1, 1, 0, 450, std::nullopt};
  }
  static exchange::LedgerEntry Out(int to, const std::string& packet, const char* netmail) {
    return {exchange::LedgerRun::kCoordinatorOut, "1:100/" + std::to_string(to), packet,
            exchange::LedgerKind::kEntries, 2, std::nullopt, std::nullopt, 900, std::string(netmail)};
  }
  NetworkView Read(NetworkOptions options = {}) {
    platform::Result<NetworkView> view = ReadNetwork(node.fs, options, node.fs.now() / 1'000'000'000);
    EXPECT_TRUE(view.ok()) << view.status().ToString();
    return view.ok() ? *view : NetworkView{};
  }
  static const NodeActivity& Of(const NetworkView& view, const char* address) {
    for (const NodeActivity& activity : view.nodes) {
      if (activity.address == address) return activity;
    }
    ADD_FAILURE() << "no " << address;
    static const NodeActivity none;
    return none;
  }
  int Ctl(std::vector<std::string> args) {
    std::ostringstream outText;
    std::ostringstream errorText;
    const int status = RunCtl(args, node.fs, node.host, outText, errorText);
    out = outText.str();
    errors = errorText.str();
    return status;
  }
  // The line of the text report that begins with `address`.
  std::string LineOf(const std::string& address) const {
    const std::size_t at = out.find("\n" + address + " ");
    if (at == std::string::npos) return "";
    return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  }
  // A netmail of ours announcing `packet` for node `to`, unsent.
  void Announce(const std::string& packet, std::int16_t to) {
    config::RunSettings settings = config::DeriveRunSettings(node.record);
    platform::FakeClock clock;
    support::NoDisplay display;
    support::RecordingLog netmailLog;
    exchange::RunContext context{node.fs, display, clock, netmailLog, node.record, settings};
    const config::NodeEntry entry = Node::Named(to, "Member");
    ASSERT_TRUE(transport::WriteAttachNetmail(context.Mailer(), context.Numbering(), "/SRV/FIDO/DATA/" + packet, to,
                                              &entry, transport::Flush::kNow, "")
                    .ok());
  }

  Node node{true};
  support::RecordingLog log;
  std::string out;
  std::string errors;
};

TEST_F(SmallNetwork, ATableNodeNeverHeardFromIsSilent) {
  Record(In(5, "VRI00005.001"));
  Record(Out(11, "VRO00011.002", "1.MSG"));  // sent to, never heard from
  const NetworkView view = Read();
  EXPECT_FALSE(Of(view, "1:100/5").silent);
  EXPECT_TRUE(Of(view, "1:100/7").silent);
  EXPECT_TRUE(Of(view, "1:100/11").silent);
  ASSERT_EQ(0, Ctl({"network"})) << errors;
  EXPECT_EQ(LineOf("1:100/11").rfind("1:100/11       Eleven & Sons <BBS>      -                   -  ", 0), 0u) << out;
  EXPECT_NE(LineOf("1:100/11").find("  SILENT"), std::string::npos) << out;
  EXPECT_EQ(LineOf("1:100/5").find("SILENT"), std::string::npos) << out;
}

// A line dated after now (the clock was set back) would keep the node from
// showing silent until that day came: it is said and not counted.
TEST_F(SmallNetwork, ALineFromTheFutureIsNotCountedAndIsSaid) {
  node.fs.AdvanceTime(std::chrono::hours(24 * 30));
  Record(In(7, "VRI00007.001"));
  node.fs.AdvanceTime(-std::chrono::hours(24 * 30));
  Record(In(5, "VRI00005.002"));
  const NetworkView view = Read();
  EXPECT_TRUE(Of(view, "1:100/7").silent);
  EXPECT_FALSE(Of(view, "1:100/7").lastReceived);
  EXPECT_EQ(view.ledgerFuture, 1u);
  EXPECT_EQ(view.ledgerLines, 2u);
  ASSERT_EQ(0, Ctl({"network"})) << errors;
  EXPECT_NE(out.find("TARNWICK.LDG: 1 line(s) dated after now not counted"), std::string::npos) << out;
  ASSERT_EQ(0, Ctl({"network", "--metrics", "/srv/fido/log/t.prom"})) << errors;
  EXPECT_NE(node.fs.FileBytes("/srv/fido/log/t.prom").value_or("").find("tarnwick_ledger_future_lines 1\n"),
            std::string::npos);
}

// The category packet of a node waits like its entries: both are counted.
TEST_F(SmallNetwork, WaitingCountsEveryPacketForTheNodeCategoriesToo) {
  node.fs.AddFile("/srv/fido/data/vro00005.003", std::string(900, 'x'));
  node.fs.AddFile("/srv/fido/data/vrg00005.004", std::string(1480, 'c'));
  node.fs.AddFile("/srv/fido/data/vro00007.005", std::string(900, 'x'));  // stale: no netmail names it
  Announce("VRO00005.003", 5);
  Announce("VRG00005.004", 5);
  const NetworkView view = Read();
  EXPECT_EQ(Of(view, "1:100/5").waiting, 2u);
  EXPECT_EQ(Of(view, "1:100/5").waitingNetmail, 2u);
  EXPECT_EQ(Of(view, "1:100/7").waiting, 0u);
}

// Every '&' of the page's own bytes begins a character reference: the page
// as a file is HTML, whatever a browser makes of a stray one.
TEST_F(SmallNetwork, ThePagesOwnBytesEscapeEveryAmpersandAndMarkup) {
  Record(In(11, "VRI00011.001"));
  ASSERT_EQ(0, Ctl({"network", "--html", "/srv/fido/log/network.html"})) << errors;
  const std::string page = node.fs.FileBytes("/srv/fido/log/network.html").value_or("");
  ASSERT_FALSE(page.empty());
  EXPECT_NE(page.find("Eleven &amp; Sons &lt;BBS&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<BBS>"), std::string::npos);
  for (std::size_t at = page.find('&'); at != std::string::npos; at = page.find('&', at + 1)) {
    std::size_t end = at + 1;
    if (end < page.size() && page[end] == '#') ++end;
    while (end < page.size() && std::isalnum(static_cast<unsigned char>(page[end]))) ++end;
    EXPECT_TRUE(end > at + 1 && end < page.size() && page[end] == ';')
        << "a bare & at byte " << at << ": " << page.substr(at > 30 ? at - 30 : 0, 60);
  }
}

TEST_F(SmallNetwork, MetricsLabelValuesEscapeQuoteBackslashAndLineEnd) {
  node.nodeTable = support::NodeTable({Node::Named(1, "Co-ordinator Board"), Node::Named(5, "Say \"hi\" \\ bye")});
  node.Write();
  ASSERT_EQ(0, Ctl({"network", "--metrics", "/srv/fido/log/t.prom"})) << errors;
  const std::string metrics = node.fs.FileBytes("/srv/fido/log/t.prom").value_or("");
  EXPECT_NE(metrics.find("tarnwick_node_silent{node=\"1:100/5\",name=\"Say \\\"hi\\\" \\\\ bye\"} 1\n"),
            std::string::npos)
      << metrics;
}

// A stale working file or link of any name is never written through, a
// target that cannot be replaced leaves no working file behind.
TEST_F(SmallNetwork, TheWorkingFileIsFreshAndGoneAfterAFailure) {
  node.fs.AddFile("/srv/fido/elsewhere", "keep");
  node.fs.AddSymlink("/srv/fido/log/t.prom.tmp", "/srv/fido/elsewhere");
  ASSERT_EQ(0, Ctl({"network", "--metrics", "/srv/fido/log/t.prom"})) << errors;
  EXPECT_NE(node.fs.FileBytes("/srv/fido/log/t.prom").value_or("").find("tarnwick_network_nodes 3\n"),
            std::string::npos);
  EXPECT_EQ(node.fs.FileBytes("/srv/fido/elsewhere"), "keep");

  node.fs.AddDirectory("/srv/fido/log/page.html");  // a directory where the page should go
  EXPECT_EQ(kExitProblem, Ctl({"network", "--html", "/srv/fido/log/page.html"}));
  EXPECT_NE(errors.find("page.html"), std::string::npos) << errors;
  for (const std::string& file : node.fs.HostFiles()) {
    EXPECT_EQ(file.find(".tmp"), std::string::npos) << file << " left behind";
  }
}

// binkd's outbound for node 7, silent a week with the mailer down: eight
// packets in its direct flow file, never fetched, and binkd's record of the
// refused call. They are waiting (text, JSON, metrics, page), and nothing
// was sent to it since: no "last sent".
TEST_F(SmallNetwork, PacketsTheMailerHoldsUnfetchedAreWaiting) {
  const std::int64_t second = 1'000'000'000;
  Record(In(7, "VRI00007.001"));
  node.fs.AdvanceTime(std::chrono::hours(24 * 8));
  std::string flow;
  for (int i = 1; i <= 8; ++i) {
    const std::string name = "/srv/fido/data/vro00007.00" + std::to_string(i);
    node.fs.AddFile(name, std::string(900, 'x'));
    node.fs.SetModified(name, node.fs.now());
    flow += "^" + name + "\n";
    // The ledger line follows the flush of the packet.
    node.fs.AdvanceTime(std::chrono::hours(1));
    Record(Out(7, "VRO00007.00" + std::to_string(i), "1.MSG"));
  }
  node.fs.AddFile("/srv/fido/outbound/00640007.dlo", flow + "~/srv/fido/data/vro00007.000\n");
  node.fs.AddFile("/srv/fido/outbound/00640007.try", std::string("\0\0\3\0\x12" "Connection refused", 23));
  node.fs.SetModified("/srv/fido/outbound/00640007.try", node.fs.now() - 600 * second);

  const NetworkView view = Read({30, 7, "/srv/fido/binkd.conf"});
  const NodeActivity& seven = Of(view, "1:100/7");
  EXPECT_TRUE(seven.silent);
  EXPECT_EQ(seven.waitingAtMailer, 8u);
  EXPECT_EQ(seven.waiting, 8u);
  EXPECT_FALSE(seven.lastSent) << "it fetched nothing";
  EXPECT_EQ(seven.lastWrittenPacket, "VRO00007.008");
  EXPECT_EQ(seven.mailerFailure, "Connection refused");
  EXPECT_EQ(view.mailerProblem, "");

  ASSERT_EQ(0, Ctl({"network", "--binkd", "/srv/fido/binkd.conf"})) << errors;
  EXPECT_NE(out.find("1:100/7: 8 packets not taken (0 with the netmail unsent, 8 at the mailer), the oldest written "
                     "8h ago; the mailer's last call failed 10m ago: Connection refused\n"),
            std::string::npos)
      << out;
  EXPECT_NE(LineOf("1:100/7").find("8d  -                   -      "), std::string::npos) << out;  // last sent: none
  EXPECT_NE(LineOf("1:100/7").find("       8  SILENT"), std::string::npos) << out;

  ASSERT_EQ(0, Ctl({"--json", "network", "--binkd", "/srv/fido/binkd.conf"})) << errors;
  EXPECT_EQ(support::JsonLinesProblem(out), "") << out;
  EXPECT_NE(out.find("\"lastSent\":\"\",\"lastSentPacket\":\"\",\"lastSentAgeSeconds\":-1"), std::string::npos) << out;
  EXPECT_NE(out.find("\"waiting\":8,\"waitingNetmail\":0,\"waitingAtMailer\":8,\"oldestWaitingAgeSeconds\":28800,"
                     "\"mailerFailure\":\"Connection refused\",\"mailerFailureAgeSeconds\":600"),
            std::string::npos)
      << out;

  ASSERT_EQ(0, Ctl({"network", "--binkd", "/srv/fido/binkd.conf", "--metrics", "/srv/fido/log/t.prom", "--html",
                    "/srv/fido/log/p.html"}))
      << errors;
  const std::string metrics = node.fs.FileBytes("/srv/fido/log/t.prom").value_or("");
  for (const std::string& sample : std::vector<std::string>{
           "tarnwick_node_waiting_packets{node=\"1:100/7\",name=\"Member Board Seven\"} 8\n",
           "tarnwick_node_mailer_waiting_packets{node=\"1:100/7\",name=\"Member Board Seven\"} 8\n",
           "tarnwick_node_mailer_failed_call_timestamp_seconds{node=\"1:100/7\",name=\"Member Board Seven\"} " +
               std::to_string(node.fs.now() / second - 600) + "\n"}) {
    EXPECT_NE(metrics.find(sample), std::string::npos) << sample << metrics;
  }
  const std::string page = node.fs.FileBytes("/srv/fido/log/p.html").value_or("");
  EXPECT_NE(page.find("<text class=\"badge\""), std::string::npos);
  EXPECT_NE(page.find(">8<br><small>8 at the mailer, the oldest 8h; call failed 10m ago: Connection refused</small>"),
            std::string::npos)
      << page;

  // With "-" nothing is read of the mailer; a binkd.conf that is not there
  // is said and stops nothing.
  EXPECT_EQ(Of(Read({30, 7, "-"}), "1:100/7").waitingAtMailer, 0u);
  ASSERT_EQ(0, Ctl({"network", "--binkd", "/srv/fido/none.conf"})) << errors;
  EXPECT_NE(out.find("the mailer's outbound was not read: cannot read /srv/fido/none.conf"), std::string::npos) << out;
}

// The tosser copies an attached packet into its own directory when it
// scans, minutes after the run wrote it: the copy's time says nothing of
// when the packet was written. The ledger's line for the packet does, also
// for a name handed out again after the counter wrapped.
TEST_F(SmallNetwork, APacketTheTosserCopiedLaterStillWaitsFromWhenItWasWritten) {
  const std::int64_t second = 1'000'000'000;
  Record(In(7, "VRI00007.001"));
  Record(Out(7, "VRO00007.003", "1.MSG"));  // long ago, before the counter wrapped: sent
  node.fs.AdvanceTime(std::chrono::hours(1));
  Record(Out(7, "VRO00007.001", "2.MSG"));
  node.fs.AdvanceTime(std::chrono::hours(1));
  Record(Out(7, "VRO00007.002", "3.MSG"));  // the last one fetched
  node.fs.AdvanceTime(std::chrono::hours(1));
  Record(Out(7, "VRO00007.003", "4.MSG"));  // the counter's name again: waits
  const std::int64_t written = node.fs.now() / second;
  node.fs.AdvanceTime(std::chrono::minutes(5));
  node.fs.AddFile("/srv/fido/crashmail/packets/vro00007.003", std::string(900, 'x'));
  node.fs.SetModified("/srv/fido/crashmail/packets/vro00007.003", node.fs.now());
  node.fs.AddFile("/srv/fido/outbound/00640007.dlo", "^/srv/fido/crashmail/packets/vro00007.003\n");
  node.fs.AdvanceTime(std::chrono::minutes(1));

  const NetworkView view = Read({30, 7, "/srv/fido/binkd.conf"});
  const NodeActivity& seven = Of(view, "1:100/7");
  EXPECT_EQ(seven.waitingAtMailer, 1u);
  EXPECT_EQ(seven.lastSentPacket, "VRO00007.002");
  EXPECT_EQ(seven.lastWrittenPacket, "VRO00007.003");
  EXPECT_EQ(seven.oldestWaiting, written);
}

// binkd keeps its record of a failed call after later calls went well: one
// older than the last packet from the node, with nothing waiting, is no news.
TEST_F(SmallNetwork, AFailedCallIsToldUntilThePacketsAfterIt) {
  const std::int64_t second = 1'000'000'000;
  node.fs.AddFile("/srv/fido/outbound/00640005.try", std::string("\0\0\1\0\x12" "Connection refused", 23));
  node.fs.SetModified("/srv/fido/outbound/00640005.try", node.fs.now() - 3600 * second);
  ASSERT_EQ(0, Ctl({"network", "--binkd", "/srv/fido/binkd.conf"})) << errors;
  EXPECT_NE(out.find("1:100/5: the mailer's last call failed 1h ago: Connection refused\n"), std::string::npos) << out;
  Record(In(5, "VRI00005.001"));  // a packet from it since
  ASSERT_EQ(0, Ctl({"network", "--binkd", "/srv/fido/binkd.conf"})) << errors;
  EXPECT_EQ(out.find("1:100/5:"), std::string::npos) << out;
  ASSERT_EQ(0, Ctl({"--json", "network", "--binkd", "/srv/fido/binkd.conf"})) << errors;
  EXPECT_NE(out.find("\"mailerFailure\":\"Connection refused\",\"mailerFailureAgeSeconds\":3600"), std::string::npos)
      << out;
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

// Takes the values on both sides of each change of unit. The age of -5 is a time ahead of now,
// which reads as "0s".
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
  // Zero, a negative number, a word and a number that is too large must all be refused in the same
  // way.
  for (const char* days : {"0", "-3", "x", "123456"}) {
    // New streams for each value, so that an earlier message cannot satisfy a later check.
    std::ostringstream out;
    std::ostringstream errors;
    EXPECT_EQ(kExitUsage, RunCtl({"network", "--days", days}, coordinator.fs, coordinator.host, out, errors)) << days;
    EXPECT_NE(errors.str().find("--days wants a whole number"), std::string::npos) << errors.str();
  }
}

}  // namespace
}  // namespace tarnwick::ctl
