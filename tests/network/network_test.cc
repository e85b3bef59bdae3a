// The three-node network exchanging over the real mailers on loopback:
// binkd and crashmail as a board runs them, tarnwick and tarnwickctl run as
// the sysop runs them (off a terminal, in the module directory). The test
// fails, never skips, when a mailer is missing. TARNWICK_NET_KEEP=1 keeps
// the network's directory of a passing test; a failing one is always kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>

#include "listdata/category_table.h"
#include "listdata/list_entry.h"
#include "network/mailer_network.h"
#include "network/real_mailers.h"
#include "support/json_check.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"
#include "transport/netmail_writer.h"
#include "transport/packet_name.h"

namespace tarnwick::network {
namespace {

namespace fs = std::filesystem;
using reliability::kMemberNames;
using reliability::kNodeNames;
using reliability::Network;
using reliability::NodeAddress;
using reliability::NodeNumber;

std::string Listed(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& p : problems) text += "\n  " + p;
  return text;
}

// The files below a directory by relative name, READMEs aside.
std::map<std::string, std::string> FilesBelow(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(directory)) {
    if (e.is_regular_file() && e.path().filename() != "README.md") {
      files[fs::relative(e.path(), directory).string()] = support::ReadHostFile(e.path()).value_or("");
    }
  }
  return files;
}

TEST(MailerExamples, AreWhatTheScriptWrites) {
  support::ScratchDir scratch;
  const support::ProcessResult r =
      support::RunProcess(MailerConfigScript(), {"--examples", scratch.Path("examples").string()}, {});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::map<std::string, std::string> written = FilesBelow(scratch.Path("examples"));
  const std::map<std::string, std::string> committed = FilesBelow(fs::path(TARNWICK_SOURCE_DIR) / "examples");
  EXPECT_EQ(written.size(), 5u);
  for (const auto& [name, bytes] : written) {
    ASSERT_TRUE(committed.count(name)) << "examples/" << name << " is missing; the script writes it";
    EXPECT_EQ(committed.at(name), bytes) << "examples/" << name << " is not what " << MailerConfigScript() << " writes";
  }
  for (const auto& [name, bytes] : committed) {
    EXPECT_TRUE(written.count(name)) << "examples/" << name << " is not written by the script";
  }
}

class RealMailerNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    const MailerPrograms programs = FindMailers();
    ASSERT_EQ(programs.Missing(), "");
    scratch_.emplace(NetworkBase());
    MakeUnconfiguredNodes(scratch_->path());
    network_.emplace(scratch_->path(), Network::kExisting);
    mailers_.emplace(*network_, programs);
    ASSERT_EQ(mailers_->Start(), "");
    network_->UseMailer(&*mailers_);
  }

  void TearDown() override {
    if (mailers_) mailers_->StopServer();
    if (!scratch_) return;
    if (HasFailure()) {
      std::cerr << DescribeNetwork(scratch_->path()) << "network kept in " << scratch_->path() << "\n";
      scratch_->Keep();
    } else if (const char* keep = std::getenv("TARNWICK_NET_KEEP"); keep != nullptr && std::string(keep) != "0") {
      std::cout << "network kept in " << scratch_->path() << "\n";
      scratch_->Keep();
    }
  }

  void Configure() {
    const std::vector<std::string> problems = ConfigureNodes(*network_);
    ASSERT_TRUE(problems.empty()) << Listed(problems);
  }

  // The list doors add entries (counts for c, a and b), the network
  // exchanges once, and everything that must hold after it is checked.
  void Round(const std::string& tag, int atC, int atA, int atB, bool bySteps = false) {
    SCOPED_TRACE("round " + tag);
    const std::map<std::string, int> added = {{"c", atC}, {"a", atA}, {"b", atB}};
    for (const auto& [node, count] : added) AddDoorEntries(*network_, node, tag, count, keys_);
    marks_.Mark(*network_);
    const std::string error = bySteps ? RunCycleBySteps(*network_, *mailers_) : network_->RunCycleFrom(0);
    ASSERT_EQ(error, "");
    const std::vector<std::string> problems = ExchangeProblems(*network_, *mailers_, marks_, added, keys_);
    EXPECT_TRUE(problems.empty()) << Listed(problems);
  }

  std::optional<support::ScratchDir> scratch_;
  std::optional<Network> network_;
  std::optional<RealMailers> mailers_;
  std::set<std::string> keys_;
  LogMarks marks_;
};

// The mailers alone, with netmails written by hand: crashmail exports a file
// attach of each node to each link, binkd carries the file into the other
// node's secure inbound, and nothing stays in an outbound.
TEST_F(RealMailerNetwork, CarriesHandWrittenFileAttachesBothWays) {
  std::random_device random;
  auto send = [&](const std::string& from, const std::string& to) {
    const fs::path file = network_->Directory(from, "data") /
                          ("check" + std::to_string(NodeNumber(from)) + "." + std::to_string(NodeNumber(to)));
    std::string bytes(1000, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    support::WriteHostFile(file, bytes);
    transport::StoredMessageHeader header;
    platform::SetText(header.fromUserName, "NETWORK CHECK");
    platform::SetText(header.toUserName, "Sysop");
    platform::SetText(header.subject, file.string());
    header.dateTime = transport::MessageDateTime(platform::LocalTime{2026, 12, 23, 12, 0, 0});
    header.timesRead = 1;
    header.destNode = NodeNumber(from);
    header.origNode = NodeNumber(from);
    header.origNet = header.destNet = 100;
    header.origZone = header.destZone = 1;
    header.attribute = transport::kAttributePrivate | transport::kAttributeFileAttached |
                       transport::kAttributeKillSent | transport::kAttributeLocal;
    // crashmail never exports 1.msg, its high-water mark.
    const fs::path message =
        network_->Directory(from, "netmail") / (std::to_string(Netmails(*network_, from).size() + 2) + ".msg");
    support::WriteHostFile(
        message, support::Bytes(header.Encode()) + transport::NetmailBody(NodeAddress(to), NodeAddress(from), true));
    ASSERT_EQ(mailers_->Scan(from), "");
    EXPECT_TRUE(NetmailSent(message)) << "crashmail did not export " << message;
    EXPECT_FALSE(mailers_->Waiting(from).empty()) << "crashmail wrote no flow file at " << NodeAddress(from);
  };
  for (const char* member : kMemberNames) {
    send(member, "c");
    send("c", member);
  }
  for (const char* member : kMemberNames) ASSERT_EQ(mailers_->Poll(member), "");
  for (const char* member : kMemberNames) {
    for (const auto& [at, from] : {std::pair<std::string, std::string>{"c", member}, {member, "c"}}) {
      const std::string name = "check" + std::to_string(NodeNumber(from)) + "." + std::to_string(NodeNumber(at));
      const std::optional<std::string> arrived = support::ReadHostFile(network_->Directory(at, "inbound") / name);
      EXPECT_TRUE(arrived.has_value()) << name << " did not reach the secure inbound of " << NodeAddress(at);
      EXPECT_EQ(arrived, support::ReadHostFile(network_->Directory(from, "data") / name));
    }
  }
  for (const char* node : kNodeNames) {
    EXPECT_TRUE(mailers_->Waiting(node).empty()) << "files left in the outbound of " << NodeAddress(node);
  }
}

// The setup saves what the sysop typed and compiles the node list;
// tarnwickctl check finds every node well set up with its own mailer files,
// and names each broken mailer setting by its problem and by nothing else.
TEST_F(RealMailerNetwork, CheckFindsEveryNodeWellAndNamesEachBrokenSetting) {
  ASSERT_NO_FATAL_FAILURE(Configure());
  std::vector<std::string> said;
  const std::vector<std::string> problems = CheckNodes(*network_, *mailers_, &said);
  EXPECT_TRUE(problems.empty()) << Listed(problems);
  EXPECT_EQ(said.size(), std::size(kNodeNames));
  const std::vector<BrokenSetting> broken = BrokenSettings(*network_);
  EXPECT_EQ(broken.size(), 14u);
  for (const BrokenSetting& setting : broken) {
    const std::vector<std::string> found = CheckBrokenSetting(*network_, *mailers_, setting);
    EXPECT_TRUE(found.empty()) << Listed(found);
  }
}

// Four exchanges: the first from empty lists; the second with a changed
// category table, run by the systemd units' step program; the third and
// fourth across the wrap of the packet sequence counter from 999 to 1, with
// the first exchange's packets still lying under the names handed out again.
TEST_F(RealMailerNetwork, FourExchangesBringEveryEntryToEveryList) {
  ASSERT_NO_FATAL_FAILURE(Configure());

  ASSERT_NO_FATAL_FAILURE(Round("C1", 1, 3, 2));
  EXPECT_FALSE(support::FindIgnoringCase(network_->Directory("c", "veldris"), listdata::kQueueFileName))
      << "the co-ordinator's VELDRIS.IBT is still there";

  support::WriteHostFile(*support::FindIgnoringCase(network_->Directory("c", "veldris"), listdata::kCategoryFileName),
                         support::CategoryFile("Changed"));
  ASSERT_NO_FATAL_FAILURE(Round("C2", 2, 1, 4, /*bySteps=*/true));

  for (const char* node : kNodeNames) SetSequenceCounter(*network_, node, 998);
  ASSERT_NO_FATAL_FAILURE(Round("C3", 1, 2, 1));
  for (const char* member : kMemberNames) {
    const std::string name =
        transport::MakePacketName(transport::kPrefixToCoordinator, NodeNumber(member), transport::SequenceText(999));
    EXPECT_TRUE(support::FindIgnoringCase(network_->Directory(member, "data"), name))
        << NodeAddress(member) << " did not send " << name << " after its counter was set to 998";
  }
  ASSERT_NO_FATAL_FAILURE(Round("C4", 1, 2, 3));
}

// binkd down at the members for a while: what the co-ordinator's crashmail
// handed its binkd waits in the outbound, and network says so (waiting at
// the mailer, no last packet sent) until the members poll again.
TEST_F(RealMailerNetwork, PacketsTheMailerHoldsShowAsWaitingUntilFetched) {
  ASSERT_NO_FATAL_FAILURE(Configure());
  AddDoorEntries(*network_, "c", "W1", 2, keys_);
  ASSERT_EQ(network_->RunStep({"c", "-IBBSOUT"}), "");
  ASSERT_EQ(mailers_->Scan("c"), "");
  ASSERT_FALSE(mailers_->Waiting("c").empty()) << "crashmail handed binkd nothing";
  const std::vector<std::string> args = {"--json", "network", "--binkd", mailers_->BinkdConf("c").string()};
  support::ProcessResult r = RunCtl(*network_, "c", args);
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(support::JsonLinesProblem(r.out), "") << r.out;
  for (const char* member : kMemberNames) {
    const std::size_t at = r.out.find("\"address\":\"" + NodeAddress(member) + "\"");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string item = r.out.substr(at, r.out.find('}', at) - at);
    EXPECT_NE(item.find("\"lastSent\":\"\""), std::string::npos) << item;
    EXPECT_EQ(item.find("\"waitingAtMailer\":0,"), std::string::npos) << item;
  }
  for (const char* member : kMemberNames) ASSERT_EQ(mailers_->Poll(member), "");
  r = RunCtl(*network_, "c", args);
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  for (const char* member : kMemberNames) {
    const std::size_t at = r.out.find("\"address\":\"" + NodeAddress(member) + "\"");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string item = r.out.substr(at, r.out.find('}', at) - at);
    EXPECT_NE(item.find("\"waiting\":0,\"waitingNetmail\":0,\"waitingAtMailer\":0,"), std::string::npos) << item;
    EXPECT_EQ(item.find("\"lastSent\":\"\""), std::string::npos) << item;
  }
}

}  // namespace
}  // namespace tarnwick::network
