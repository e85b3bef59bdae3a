// tarnwickctl status on nodes with something waiting in every place.
#include "ctl/node_status.h"

#include <gtest/gtest.h>

#include <optional>

#include <sstream>

#include "ctl/ctl.h"
#include "exchange/outbound_queue.h"
#include "listdata/list_entry.h"
#include "platform/fnv_hash.h"
#include "platform/record_bytes.h"
#include "support/json_check.h"
#include "support/node_world.h"
#include "support/record_images.h"
#include "transport/netmail_writer.h"

namespace tarnwick::ctl {
namespace {

using Node = support::ExampleNode;

// Builds the bytes of a stored message: the encoded header, then an INTL line as the body. Only
// the sent bit differs between the two kinds, so a test picks sent or unsent with the flag alone.
std::string Netmail(const std::string& subject, bool sent) {
  transport::StoredMessageHeader header;
  platform::SetText(header.subject, "");
  header.subject.fill('\0');
  // Nothing cuts the subject here, so it must fit the header field. The zeros filled in above end
  // it when it is shorter.
  std::copy(subject.begin(), subject.end(), header.subject.begin());
  header.attribute =
      static_cast<std::uint16_t>(transport::kAttributeFileAttached | (sent ? transport::kAttributeSent : 0));
  return support::Bytes(header.Encode()) + "\x01INTL 1:100/1 1:100/5\n\r";
}

// Collects the texts of one kind in the order of the report, so comparing the result with a whole
// vector checks order and number as well as wording. No item of that kind gives an empty vector.
std::vector<std::string> TextsOf(const Report& report, const std::string& kind) {
  std::vector<std::string> texts;
  for (const Item& item : report.items) {
    if (item.kind == kind) texts.push_back(item.text);
  }
  return texts;
}

Report Status(Node& node, const std::optional<std::string>& binkd = std::nullopt) {
  node.Write();
  const std::vector<std::string> before = node.fs.HostFiles();
  platform::Result<Report> report = NodeStatus(node.fs, binkd);
  EXPECT_TRUE(report.ok()) << report.status().ToString();
  EXPECT_EQ(node.fs.HostFiles(), before) << "status created or removed a file";
  if (report.ok()) {
    std::ostringstream json;
    WriteJson(*report, json);
    EXPECT_EQ(support::JsonProblem(json.str()), "") << json.str();
  }
  return report.ok() ? *report : Report{};
}

TEST(Status, MemberShowsWhatWaitsInEachPlace) {
  Node node(false);
  platform::MemoryFileSystem& fs = node.fs;
  // Two whole entries and four stray bytes: the report must count 2 and name the part record of 4
  // bytes instead of rounding it up to a third entry.
  fs.AddFile("/srv/fido/list/VELDRIS.IBT", support::EntryFile({"A", "B"}) + "part");
  fs.AddFile("/srv/fido/list/tarnwick.ibt", support::EntryFile({"C"}));
  fs.AddFile("/srv/fido/module/tarnwick.tmp", support::EntryFile({"C", "D", "E"}));
  // Three packets, one for each netmail state: .003 is named by an unsent netmail, .002 by a sent
  // one, and .001 by none. They are added in falling order, while the report is expected in rising
  // order of name.
  fs.AddFile("/srv/fido/data/vri00005.003", support::EntryFile({"F"}));
  fs.AddFile("/srv/fido/data/vri00005.002", support::EntryFile({"G", "H"}));
  fs.AddFile("/srv/fido/data/vri00005.001", support::EntryFile({"I"}));
  fs.AddFile("/srv/fido/netmail/3.msg", Netmail("/srv/fido/data/vri00005.003", false));
  fs.AddFile("/srv/fido/netmail/2.msg", Netmail("/srv/fido/data/vri00005.002", true));
  // Too few bytes for a message header. Status must pass over it and go on, which is why
  // VRI00005.001 still comes out with netmail none.
  fs.AddFile("/srv/fido/netmail/1.msg", "short");
  // The inbound files differ in prefix and node number. At member node 5 the VRO and VRG files
  // numbered 5 are taken, VRO00007 is for another node, and VRI is a packet travelling the other
  // way.
  fs.AddFile("/srv/fido/inbound/VRO00005.004", support::EntryFile({"J"}));
  fs.AddFile("/srv/fido/inbound/VRG00005.004", support::CategoryFile("x"));
  fs.AddFile("/srv/fido/inbound/VRO00007.004", support::EntryFile({"K"}));
  fs.AddFile("/srv/fido/inbound/VRI00007.001", support::EntryFile({"L"}));
  fs.AddFile("/srv/fido/inbound/0000ffff.pkt", "pkt");
  fs.AddFile("/srv/fido/inbound/0001ffff.pkt", "pkt");
  // The length is given because the second byte is zero and would otherwise end the string. The
  // two bytes are read low byte first: 04 00 is 4, so the next packet number is 005.
  fs.AddFile("/srv/fido/module/packet.ctl", std::string("\x04\x00", 2));
  fs.AddFile("/srv/fido/log/tarnwick.log",
             " << TARNWICK v2.2.1 Log Created on 12-01-2026 at 10:00:00 >>\r\n\r\n"
             ">12-01-2026 10:00:00 VR220 Starting VELDRIS IBBS in OUTBOUND Mode\r\n"
             ">12-01-2026 10:00:00 VR220 Packet to Node 1:100/1, attached to 2.MSG\r\n"
             "\r\n"
             ">12-01-2026 10:30:00 VR220 Starting TARNWICK in INBOUND Mode\r\n"
             ">12-01-2026 10:30:00 VR220 Skipped 1 Duplicate Records\r\n"
             ">12-01-2026 10:30:00 VR220 Added 2 Records to VELDRIS.DAT\r\n"
             "\r\n"
             ">12-01-2026 11:00:00 VR220 Starting VELDRIS IBBS in OUTBOUND Mode\r\n"
             ">12-01-2026 11:00:00 VR220 Packet to Node 1:100/1, attached to 3.MSG\r\n");
  Report report = Status(node);
  EXPECT_TRUE(report.ok);
  std::vector<std::string> queue = TextsOf(report, "queue");
  // ASSERT stops the test here if the count is wrong, since the lines below index the vector. The
  // queue order is fixed, not alphabetical: VELDRIS.IBT comes before TARNWICK.IBT.
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_NE(queue[0].find("VELDRIS.IBT: 2 entries and a part record of 4 bytes"), std::string::npos) << queue[0];
  EXPECT_NE(queue[1].find("TARNWICK.IBT: 1 entry"), std::string::npos) << queue[1];
  EXPECT_NE(queue[2].find("TARNWICK.TMP: 3 entries"), std::string::npos) << queue[2];

  EXPECT_EQ(TextsOf(report, "outbound"),
            (std::vector<std::string>{
                "outbound VRI00005.001: 1 entry, netmail none (an old copy, replaced when the name comes round again)",
                "outbound VRI00005.002: 2 entries, netmail 2.MSG sent",
                "outbound VRI00005.003: 1 entry, netmail 3.MSG unsent (waiting for crashmail SCAN)"}));
  EXPECT_EQ(
      TextsOf(report, "inbound"),
      (std::vector<std::string>{"inbound VRG00005.004: 40 categories, taken by the next -IBBSIN",
                                "inbound VRI00007.001: 1 entry, never taken: a member's packet for the co-ordinator",
                                "inbound VRO00005.004: 1 entry, taken by the next -IBBSIN",
                                "inbound VRO00007.004: 1 entry, never taken: for node 7, not this node 5"}));
  // Both .pkt files are summed up in one item with a count, unlike the exchange packets, which get
  // one item apiece.
  ASSERT_EQ(TextsOf(report, "mail").size(), 1u);
  EXPECT_NE(TextsOf(report, "mail")[0].find("2 *.pkt files"), std::string::npos);
  EXPECT_NE(TextsOf(report, "mail")[0].find("crashmail TOSS"), std::string::npos);
  EXPECT_EQ(TextsOf(report, "counter"), std::vector<std::string>{"PACKET.CTL: last packet number 4, the next is 005"});
  // Of the two OUTBOUND runs only the 11:00 one is expected, and the newest run comes first. The
  // lines after a run's starting line are joined with "; ", as the INBOUND run with its two lines
  // shows.
  EXPECT_EQ(TextsOf(report, "run"),
            (std::vector<std::string>{
                "last OUTBOUND run: 12-01-2026 11:00:00: Packet to Node 1:100/1, attached to 3.MSG",
                "last INBOUND run: 12-01-2026 10:30:00: Skipped 1 Duplicate Records; Added 2 Records to VELDRIS.DAT"}));
}

// A VELDRIS.IBT the door held open stays; what TARNWICK.IBS says an earlier
// run took of that very file is not counted as waiting. Status counts by the
// outbound run's own rule: a mark counts only when it names this file, its
// bytes are whole records the file still holds and its check value is that
// of their first and last record. For every case status says what the next
// -IBBSOUT takes over, for VELDRIS.IBT and for TARNWICK.IBQ (the same file
// set aside under another name).
TEST(Status, QueueCountsWhatTheRunTakesByTheRunsRule) {
  constexpr std::uint64_t kRecord = listdata::ListEntry::kSize;
  struct Case {
    const char* what;
    std::uint64_t takenBytes;
    bool otherFile;      // the mark names another device and inode
    bool wrongCheck;     // its check value is not that of the taken records
    std::int64_t taken;  // entries status says were taken already
  };
  const Case cases[] = {
      {"the mark of this file", 2 * kRecord, false, false, 2},
      {"a wrong check value", 2 * kRecord, false, true, 0},
      {"a part record", 2 * kRecord + 10, false, false, 0},
      {"more than the file holds", 4 * kRecord, false, false, 0},
      {"a replaced file (another inode)", 2 * kRecord, true, false, 0},
  };
  for (const char* name : {"VELDRIS.IBT", "TARNWICK.IBQ"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ", " + c.what);
      Node node(false);
      platform::MemoryFileSystem& fs = node.fs;
      const std::string path = std::string("/srv/fido/list/") + name;
      const std::string entries = support::EntryFile({"A", "B", "C"});
      fs.AddFile(path, entries);
      auto opened = fs.Open(path, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
      ASSERT_TRUE(opened.ok());
      auto identity = (*opened)->Identity();
      ASSERT_TRUE(identity.ok());
      ASSERT_TRUE((*opened)->Close().ok());
      const auto record = [&](std::uint64_t index) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(entries.data()) + index * kRecord,
                                             kRecord);
      };
      exchange::TakenMark mark;
      mark.device = identity->device;
      mark.inode = identity->inode + (c.otherFile ? 1 : 0);
      mark.takenBytes = c.takenBytes;
      mark.check = platform::Fnv1a64(record(1), platform::Fnv1a64(record(0))) + (c.wrongCheck ? 1 : 0);
      fs.AddFile("/srv/fido/list/TARNWICK.IBS", support::Bytes(mark.Encode()));
      Report report = Status(node);
      std::optional<std::int64_t> waiting;
      std::optional<std::int64_t> taken;
      for (const Item& item : report.items) {
        if (item.kind != "queue" || item.text.rfind(name, 0) != 0) continue;
        for (const auto& [field, value] : item.fields) {
          if (field == "entries") waiting = std::get<std::int64_t>(value);
          if (field == "takenEntries") taken = std::get<std::int64_t>(value);
        }
      }
      ASSERT_TRUE(waiting && taken);
      EXPECT_EQ(*taken, c.taken);
      EXPECT_EQ(*waiting, 3 - c.taken);

      // The run takes over what status said waits, no more, no less.
      platform::Result<double> took =
          exchange::TakeOverQueue(exchange::QueueSite(fs, config::DirectoryText(node.record.listDir)));
      ASSERT_TRUE(took.ok()) << took.status().ToString();
      EXPECT_EQ(*took, static_cast<double>(*waiting));
    }
  }
}

// The same prefixes judged from the other side: a co-ordinator takes VRI packets and never VRO
// ones. Among the VRI packets the number decides: 5 is a known member, 9 is not in the node table,
// and 1 is the co-ordinator itself.
TEST(Status, CoordinatorTellsWhichPacketsItNeverTakes) {
  Node node(true);
  node.fs.AddFile("/srv/fido/inbound/VRI00005.001", support::EntryFile({"A"}));
  node.fs.AddFile("/srv/fido/inbound/VRI00009.001", support::EntryFile({"B"}));
  node.fs.AddFile("/srv/fido/inbound/VRI00001.001", support::EntryFile({"C"}));
  node.fs.AddFile("/srv/fido/inbound/VRO00005.001", support::EntryFile({"D"}));
  Report report = Status(node);
  EXPECT_EQ(
      TextsOf(report, "inbound"),
      (std::vector<std::string>{"inbound VRI00001.001: 1 entry, never taken: this node's own number",
                                "inbound VRI00005.001: 1 entry, taken by the next -IBBSIN",
                                "inbound VRI00009.001: 1 entry, never taken: node 9 is not in VELDNODE.DAT (compile "
                                "VELDNODE.LST with N in tarnwick -SETUP)",
                                "inbound VRO00005.001: 1 entry, never taken: a co-ordinator's packet for a member"}));
  // Without a queue file there is still one line saying so, and the same goes for the log below.
  // An empty list would fail here.
  EXPECT_EQ(TextsOf(report, "queue"), std::vector<std::string>{"VELDRIS.IBT: none waiting (no file)"});
  EXPECT_EQ(TextsOf(report, "run"), std::vector<std::string>{"TARNWICK.LOG: no run logged yet"});
}

constexpr std::int64_t kSecond = 1'000'000'000;

// A member's packets handed to binkd for its co-ordinator (1:100/1) and not
// fetched, and binkd's record of the refused call: told with the oldest
// one's age. A file the flow file names that is gone, and a line marked
// sent, are nothing waiting.
TEST(Status, MemberTellsWhatTheMailerHoldsForItsCoordinator) {
  Node node(false);
  platform::MemoryFileSystem& fs = node.fs;
  const std::int64_t ages[] = {2 * 86400 + 4 * 3600 + 300, 3600, 60};
  std::string flow;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "/srv/fido/data/vri00005.00" + std::to_string(i + 1);
    fs.AddFile(name, support::EntryFile({"A"}));
    fs.SetModified(name, fs.now() - ages[i] * kSecond);
    flow += "^" + name + "\n";
  }
  fs.AddFile("/srv/fido/outbound/00640001.dlo", flow + "^/srv/fido/data/vri00005.009\n~/srv/fido/data/vri00005.000\n");
  fs.AddFile("/srv/fido/outbound/00640001.try", std::string("\0\0\3\0\x12" "Connection refused", 23));
  // Another node's outbound is not this member's business.
  fs.AddFile("/srv/fido/outbound/00640007.dlo", "^/srv/fido/data/vri00005.001\n");

  Report report = Status(node, "/srv/fido/binkd.conf");
  EXPECT_EQ(TextsOf(report, "mailer"),
            std::vector<std::string>{
                "at the mailer for 1:100/1: 3 files, oldest 2d 4h; last failed call: Connection refused"});
  std::ostringstream json;
  WriteJson(report, json);
  EXPECT_NE(json.str().find("\"kind\":\"mailer\",\"text\":\"at the mailer for 1:100/1: 3 files, oldest 2d 4h; last "
                            "failed call: Connection refused\",\"address\":\"1:100/1\",\"files\":3,"
                            "\"oldestAgeSeconds\":187500,\"failedCall\":\"Connection refused\""),
            std::string::npos)
      << json.str();

  // Through tarnwickctl: --binkd is status's option, and nothing is written.
  const std::vector<std::string> before = fs.HostFiles();
  for (const bool asJson : {false, true}) {
    std::ostringstream out;
    std::ostringstream errors;
    std::vector<std::string> args{"status", "--binkd", "/srv/fido/binkd.conf"};
    if (asJson) args.insert(args.begin(), "--json");
    ASSERT_EQ(RunCtl(args, fs, node.host, out, errors), kExitWell) << errors.str();
    EXPECT_NE(out.str().find("at the mailer for 1:100/1: 3 files, oldest 2d 4h"), std::string::npos) << out.str();
    if (asJson) {
      EXPECT_EQ(support::JsonProblem(out.str()), "") << out.str();
    }
  }
  EXPECT_EQ(fs.HostFiles(), before);
}

// At the co-ordinator every other node of VELDNODE.DAT is looked at; one
// with nothing at the mailer and no failed call is left out.
TEST(Status, CoordinatorTellsWhatTheMailerHoldsForEachNode) {
  Node node(true);
  node.fs.AddFile("/srv/fido/outbound/00640007.try", std::string("\0\0\1\0\x0b" "Timed out.x", 16));
  node.fs.AddFile("/srv/fido/outbound/00640001.dlo", "^/srv/fido/data/vro00001.001\n");  // its own: not looked at
  node.fs.AddFile("/srv/fido/data/vro00001.001", "x");
  Report report = Status(node, "/srv/fido/binkd.conf");
  EXPECT_EQ(TextsOf(report, "mailer"),
            std::vector<std::string>{"at the mailer for 1:100/7: 0 files; last failed call: Timed out.x"});
  std::ostringstream json;
  WriteJson(report, json);
  EXPECT_NE(json.str().find("\"files\":0,\"oldestAgeSeconds\":-1,\"failedCall\":\"Timed out.x\""),
            std::string::npos)
      << json.str();
}

// A binkd.conf that cannot be read or names no outbound is said, and the
// rest of status goes on; "-", or none given without Debian's, reads none.
TEST(Status, SaysWhenTheMailersOutboundCannotBeRead) {
  struct Case {
    std::optional<std::string> binkd;
    std::string file;  // written as /srv/fido/other.conf when not empty
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {"/srv/fido/none.conf", "",
       {"the mailer's outbound was not read: cannot read /srv/fido/none.conf: there is no such file"}},
      {"/srv/fido/other.conf", "address 1:100/5@fidonet\n",
       {"the mailer's outbound was not read: /srv/fido/other.conf has no domain line: it names no outbound"}},
      {"/srv/fido/other.conf", "include /srv/fido/gone.conf\n",
       {"the mailer's outbound was not read: cannot read /srv/fido/gone.conf: there is no such file"}},
      {"-", "", {}},
      {std::nullopt, "", {}},
  };
  for (const Case& c : cases) {
    Node node(false);
    node.fs.AddFile("/srv/fido/outbound/00640001.try", std::string("\0\0\1\0\x02" "no", 7));
    if (!c.file.empty()) node.fs.AddFile("/srv/fido/other.conf", c.file);
    Report report = Status(node, c.binkd);
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(TextsOf(report, "mailer"), c.said) << c.binkd.value_or("(none)");
    EXPECT_FALSE(TextsOf(report, "counter").empty());
  }
}

// Status still expects a successful result here: a missing configuration is told through
// report.ok, not through an error status.
TEST(Status, WithoutConfigurationFails) {
  Node node(false);
  node.writeConfig = false;
  Report report = Status(node);
  EXPECT_FALSE(report.ok);
}

// A directory that does not exist becomes one "missing" item. It neither clears report.ok nor
// keeps the inbound directory from being reported.
TEST(Status, NamesAMissingDirectoryAndGoesOn) {
  Node node(false);
  platform::SetText(node.record.dataDir, "/SRV/FIDO/NOWHERE");
  Report report = Status(node);
  EXPECT_TRUE(report.ok);
  ASSERT_EQ(TextsOf(report, "missing").size(), 1u);
  EXPECT_FALSE(TextsOf(report, "inbound").empty());
}

// Runs with nothing to do write only an empty line: the last of each kind
// is found from the end of a log of many runs, and the time the log was
// last written says when any run last ran.
TEST(Status, LastRunsFromTheEndOfTheLogAndWhenItWasLastWritten) {
  Node node(false);
  node.Write();
  std::string log = " << TARNWICK v2.2.1 Log Created on 12-01-2026 at 10:00:00 >>\r\n\r\n";
  log +=
      ">12-01-2026 09:00:00 VR220 Starting TARNWICK in CATAGORY UPDATE Mode\r\n"
      ">12-01-2026 09:00:00 VR220 Catagory File: VRG00005.001\r\n\r\n";
  // Enough runs after it that the log spans many pieces read from its end.
  for (int i = 0; i < 3000; ++i) {
    log +=
        ">12-01-2026 10:00:00 VR220 Starting VELDRIS IBBS in OUTBOUND Mode\r\n"
        ">12-01-2026 10:00:00 VR220 Packet to Node 1:100/1, attached to " +
        std::to_string(i) + ".MSG\r\n\r\n";
    log += "\r\n";  // an idle inbound run
  }
  log +=
      ">12-01-2026 11:30:00 VR220 Starting TARNWICK in INBOUND Mode\r\n"
      ">12-01-2026 11:30:00 VR220 Added 2 Records to VELDRIS.DAT\r\n\r\n\r\n\r\n";
  node.fs.AddFile("/srv/fido/log/tarnwick.log", log);
  // 2026-12-01 12:00:05 UTC.
  node.fs.SetModified("/srv/fido/log/tarnwick.log", 1796126405LL * 1000000000LL);
  Report report = Status(node);
  EXPECT_EQ(
      TextsOf(report, "run"),
      (std::vector<std::string>{"last INBOUND run: 12-01-2026 11:30:00: Added 2 Records to VELDRIS.DAT",
                                "last OUTBOUND run: 12-01-2026 10:00:00: Packet to Node 1:100/1, attached to 2999.MSG",
                                "last CATAGORY UPDATE run: 12-01-2026 09:00:00: Catagory File: VRG00005.001"}));
  const std::vector<std::string> written = TextsOf(report, "logWritten");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].rfind("TARNWICK.LOG last written 12-01-2026 12:00:05 UTC", 0), 0u) << written[0];
}

}  // namespace
}  // namespace tarnwick::ctl
