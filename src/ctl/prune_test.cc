// tarnwickctl prune on a data directory holding packets in every state: one
// a netmail still waits for, one whose netmail was sent, one whose netmail
// is gone, files that are not packets, and packets too young to go.
#include "ctl/prune.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "ctl/ledger_prune.h"
#include "doubles/fake_clock.h"
#include "exchange/ledger.h"
#include "exchange/run_context.h"
#include "support/json_check.h"
#include "support/netmail_image.h"
#include "support/node_world.h"
#include "support/quiet_run.h"
#include "support/record_images.h"
#include "transport/netmail_writer.h"

namespace tarnwick::ctl {
namespace {

using Node = support::ExampleNode;
constexpr std::int64_t kDay = 86400LL * 1000000000LL;
constexpr std::size_t kAttributeOffset = 186;

class PruneTest : public ::testing::Test {
 protected:
  PruneTest() : node_(false) {
    node_.Write();
    settings_ = config::DeriveRunSettings(node_.record);
  }

  // A packet of `entries` entries, last written `age` ago.
  void Packet(const std::string& name, std::int64_t age, int entries = 1) {
    const std::string path = "/srv/fido/data/" + name;
    std::vector<std::string> keys;
    for (int i = 0; i < entries; ++i) keys.push_back(name + std::to_string(i));
    node_.fs.AddFile(path, support::EntryFile(keys));
    node_.fs.SetModified(path, node_.fs.now() - age);
  }

  // The netmail an outbound run writes for the packet, its Sent bit set or
  // not, last written `age` ago; its host path.
  std::string Announce(const std::string& packet, bool sent, std::int64_t age) {
    platform::FakeClock clock(platform::LocalTime{2026, 12, 1, 10, 0, 0});
    exchange::RunContext context{node_.fs, display_, clock, log_, node_.record, settings_};
    context.messageNumbers.current = next_++;
    platform::Result<transport::Announcement> written =
        transport::WriteAttachNetmail(context.Mailer(), context.Numbering(), "/SRV/FIDO/DATA/" + packet, 1, nullptr,
                                      transport::Flush::kNow, "/srv/fido/data/" + packet);
    EXPECT_TRUE(written.ok()) << written.status().ToString();
    const std::string path = "/srv/fido/netmail/" + std::to_string(next_) + ".msg";
    if (sent) {
      std::string attribute = node_.fs.FileBytes(path)->substr(kAttributeOffset, 2);
      attribute[0] = static_cast<char>(attribute[0] | transport::kAttributeSent);
      node_.fs.WriteBytes(path, attribute, kAttributeOffset);
    }
    node_.fs.SetModified(path, node_.fs.now() - age);
    return path;
  }

  Report RunPrune(PruneOptions options = {}) {
    platform::Result<Report> report = Prune(node_.fs, options);
    EXPECT_TRUE(report.ok()) << report.status().ToString();
    return report.ok() ? *report : Report{};
  }

  static std::vector<std::string> Removed(const Report& report) {
    std::vector<std::string> files;
    for (const Item& item : report.items) {
      if (item.kind != "removed") continue;
      for (const auto& [name, value] : item.fields) {
        if (name == "file") files.push_back(std::get<std::string>(value));
      }
    }
    return files;
  }

  bool Has(const std::string& path) { return node_.fs.FileBytes(path).has_value(); }

  Node node_;
  config::RunSettings settings_;
  support::NoDisplay display_;
  support::NoLog log_;
  int next_ = 0;
};

TEST_F(PruneTest, RemovesOnlyOldPacketsNoNetmailWaitsForAndOwnSentNetmails) {
  Packet("VRI00001.001", 9 * kDay);  // waiting: its netmail is unsent
  const std::string waitingMail = Announce("VRI00001.001", false, 9 * kDay);
  Packet("VRI00001.002", 9 * kDay, 3);  // sent
  const std::string sentMail = Announce("VRI00001.002", true, 8 * kDay);
  Packet("VRI00001.003", 9 * kDay);  // its netmail is gone (killed when sent)
  Packet("VRI00001.004", 2 * kDay);  // too young, netmail gone
  const std::string youngSent = Announce("VRI00001.004", true, 1 * kDay);
  node_.fs.AddFile("/srv/fido/data/README.TXT", "the sysop's notes");  // not ours
  node_.fs.SetModified("/srv/fido/data/README.TXT", node_.fs.now() - 90 * kDay);
  node_.fs.AddFile("/srv/fido/data/VRIABCDE.001", "no packet name");  // not ours
  node_.fs.SetModified("/srv/fido/data/VRIABCDE.001", node_.fs.now() - 90 * kDay);
  // A sent netmail of another program (a sysop's own file-attach), old.
  node_.fs.AddFile("/srv/fido/netmail/77.msg", std::string(190, '\0'));
  {
    std::string attribute(2, '\0');
    attribute[0] = static_cast<char>(transport::kAttributeSent);
    node_.fs.WriteBytes("/srv/fido/netmail/77.msg", attribute, kAttributeOffset);
    node_.fs.SetModified("/srv/fido/netmail/77.msg", node_.fs.now() - 90 * kDay);
  }

  PruneOptions dry;
  dry.dryRun = true;
  const std::vector<std::string> before = node_.fs.HostFiles();
  const Report preview = RunPrune(dry);
  EXPECT_EQ(node_.fs.HostFiles(), before) << "a dry run removes nothing";

  const Report report = RunPrune();
  const std::vector<std::string> expected = {"/srv/fido/data/VRI00001.002", "/srv/fido/data/VRI00001.003", sentMail};
  EXPECT_EQ(Removed(report), expected);
  EXPECT_EQ(Removed(preview), expected) << "the dry run names the same files";
  for (const std::string& gone : expected) EXPECT_FALSE(Has(gone)) << gone;
  for (const std::string& kept :
       {std::string("/srv/fido/data/VRI00001.001"), waitingMail, std::string("/srv/fido/data/VRI00001.004"), youngSent,
        std::string("/srv/fido/data/README.TXT"), std::string("/srv/fido/data/VRIABCDE.001"),
        std::string("/srv/fido/netmail/77.msg")}) {
    EXPECT_TRUE(Has(kept)) << kept;
  }
  ASSERT_FALSE(report.items.empty());
  EXPECT_EQ(report.items.back().text,
            "removed 3 file(s) older than 7 days; kept 1 packet(s) a netmail waits for, 2 younger file(s)");
  for (const Item& item : report.items) {
    if (item.kind == "removed") {
      EXPECT_EQ(item.text.rfind("removed ", 0), 0u) << item.text;
    }
  }
  EXPECT_EQ(node_.fs.openFileCount(), 0);

  // Nothing is left to go: a second prune removes nothing.
  EXPECT_EQ(Removed(RunPrune()), std::vector<std::string>{});
}

// What prune prints as JSON is JSON whose objects hold each key once.
TEST_F(PruneTest, JsonHoldsEachKeyOnce) {
  Packet("VRI00001.002", 9 * kDay);
  Announce("VRI00001.002", true, 8 * kDay);
  Packet("VRI00001.001", 9 * kDay);
  Announce("VRI00001.001", false, 9 * kDay);
  const Report report = RunPrune();
  ASSERT_EQ(Removed(report).size(), 2u);
  std::ostringstream json;
  WriteJson(report, json);
  EXPECT_EQ(support::JsonProblem(json.str()), "") << json.str();
}

// An unsent netmail keeps the packet it names whatever form of the path
// it names it by and whoever wrote it: the file is compared, not the text.
// The packets lie in lower case, as the runs name them on the host.
TEST_F(PruneTest, AnUnsentNetmailKeepsItsPacketByAnyFormOfItsPath) {
  node_.fs.AddSymlink("/srv/moved", "/srv/fido/data");
  struct Case {
    const char* what;
    std::string subject;
    bool ours;  // written as this node writes it, else another program's
  };
  const Case cases[] = {
      {"a doubled slash", "/srv/fido//data/vri00001.001", true},
      {"a /./", "/srv/fido/./data/vri00001.001", true},
      {"a symbolic link to the directory", "/srv/moved/vri00001.001", true},
      {"another program's, the same path", "/srv/fido/data/vri00001.001", false},
      {"another program's, through the link", "/srv/moved/vri00001.001", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    node_.fs.AddFile("/srv/fido/data/vri00001.001", support::EntryFile({"A"}));
    node_.fs.SetModified("/srv/fido/data/vri00001.001", node_.fs.now() - 9 * kDay);
    std::string message;
    if (c.ours) {
      support::OwnNetmail netmail{c.subject};
      netmail.zone = node_.record.ownZone;
      netmail.net = node_.record.ownNet;
      netmail.node = node_.record.ownNode;
      message = netmail.Bytes();
    } else {
      // A sysop's own file-attach: no kludge lines of ours.
      transport::StoredMessageHeader header;
      std::copy(c.subject.begin(), c.subject.end(), header.subject.begin());
      header.attribute = transport::kAttributeFileAttached | transport::kAttributeLocal;
      message = support::Bytes(header.Encode());
    }
    node_.fs.AddFile("/srv/fido/netmail/9.msg", message);
    const Report report = RunPrune();
    EXPECT_EQ(Removed(report), std::vector<std::string>{});
    EXPECT_TRUE(Has("/srv/fido/data/vri00001.001"));
    ASSERT_TRUE(node_.fs.Delete("/srv/fido/netmail/9.msg").ok());
  }
}

// A subject whose file cannot be looked at keeps every packet of its file
// name: which file it names is not known.
TEST_F(PruneTest, ASubjectThatCannotBeLookedAtKeepsPacketsOfItsName) {
  node_.fs.AddSymlink("/srv/moved", "/srv/fido/data");
  node_.fs.AddFile("/srv/fido/data/vri00001.001", support::EntryFile({"A"}));
  node_.fs.SetModified("/srv/fido/data/vri00001.001", node_.fs.now() - 9 * kDay);
  transport::StoredMessageHeader header;
  const std::string subject = "/srv/moved/vri00001.001";
  std::copy(subject.begin(), subject.end(), header.subject.begin());
  node_.fs.AddFile("/srv/fido/netmail/9.msg", support::Bytes(header.Encode()));
  // TARNWICK.CFG, the netmail, then the file its subject names.
  node_.fs.FailNext(platform::FileOperation::kOpen, EACCES, 3);
  const Report report = RunPrune();
  EXPECT_EQ(Removed(report), std::vector<std::string>{});
  EXPECT_TRUE(Has("/srv/fido/data/vri00001.001"));
}

TEST_F(PruneTest, DaysSetTheAge) {
  Packet("VRI00001.001", 2 * kDay);
  PruneOptions week;
  EXPECT_EQ(Removed(RunPrune(week)), std::vector<std::string>{});
  PruneOptions twoDays;
  twoDays.days = 2;
  EXPECT_EQ(Removed(RunPrune(twoDays)), std::vector<std::string>{"/srv/fido/data/VRI00001.001"});
}

// The ledger keeps its own time, whatever --days says for packets, and a
// dry run leaves it as it is.
TEST_F(PruneTest, TheLedgerKeepsItsOwnTime) {
  const std::string ledger = "/srv/fido/module/tarnwick.ldg";
  const std::int64_t now = node_.fs.FileTimeNow() / 1'000'000'000;
  const auto line = [&](std::int64_t age, const char* packet) {
    return exchange::FormatLedgerLine(now - age, {exchange::LedgerRun::kMemberIn, "1:100/1", packet,
                                                  exchange::LedgerKind::kEntries, 1, 1, 0, 450, std::nullopt});
  };
  const std::string head = std::string(exchange::kLedgerFirstLine) + "\n";
  const std::int64_t day = 86400;  // seconds, as the ledger writes its times
  const std::string old = line((kLedgerKeepDays + 1) * day, "VRO00005.001");
  const std::string kept = line(30 * day, "VRO00005.002");
  node_.fs.AddFile(ledger, head + old + kept);
  PruneOptions dry;
  dry.dryRun = true;
  RunPrune(dry);
  EXPECT_EQ(node_.fs.FileBytes(ledger), head + old + kept);
  PruneOptions oneDay;
  oneDay.days = 1;
  const Report report = RunPrune(oneDay);
  std::string said;
  for (const Item& item : report.items) said += item.text + "\n";
  EXPECT_EQ(node_.fs.FileBytes(ledger), head + kept) << said;
}

TEST_F(PruneTest, PacketChangedSinceItWasLookedAtStays) {
  Packet("VRI00001.001", 9 * kDay);
  // A run writes into it between the look and the removal.
  bool wrote = false;
  node_.fs.SetLookHook([&](const platform::LookEvent& event) {
    if (wrote || event.kind != platform::LookKind::kStamp) return;
    wrote = true;
    node_.fs.WriteBytes("/srv/fido/data/VRI00001.001", support::EntryFile({"late"}));
  });
  const Report report = RunPrune();
  EXPECT_TRUE(wrote);
  EXPECT_EQ(Removed(report), std::vector<std::string>{});
  EXPECT_TRUE(Has("/srv/fido/data/VRI00001.001"));
}

TEST_F(PruneTest, NoConfigurationRemovesNothing) {
  Node bare(false);
  bare.writeConfig = false;
  bare.Write();
  bare.fs.AddFile("/srv/fido/data/VRI00001.001", "x");
  bare.fs.SetModified("/srv/fido/data/VRI00001.001", bare.fs.now() - 90 * kDay);
  platform::Result<Report> report = Prune(bare.fs, {});
  ASSERT_TRUE(report.ok());
  EXPECT_FALSE(report->ok);
  EXPECT_TRUE(bare.fs.FileBytes("/srv/fido/data/VRI00001.001").has_value());
}

}  // namespace
}  // namespace tarnwick::ctl
