// tarnwickctl check on nodes set up as the examples are, then broken one
// setting at a time: each break is named by its own problem and no other.
#include "ctl/node_check.h"

#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "ctl/ctl_fixture.h"

namespace tarnwick::ctl {
namespace {

using testing::Node;

std::vector<std::string> Codes(const Report& report) {
  std::vector<std::string> codes;
  for (const Item& item : report.items) {
    if (item.kind != "problem") continue;
    for (const auto& [name, value] : item.fields) {
      if (name == "code") codes.push_back(std::get<std::string>(value));
    }
  }
  return codes;
}

Report Check(Node& node, bool withMailers = true) {
  node.Write();
  CheckOptions options;
  if (withMailers) {
    options.binkdConfig = "/srv/fido/binkd.conf";
    options.crashmailConfig = "/srv/fido/crashmail.prefs";
  }
  platform::Result<Report> report = CheckNode(node.fs, options);
  EXPECT_TRUE(report.ok()) << report.status().ToString();
  return report.ok() ? *report : Report{};
}

TEST(Check, ExampleSetUpsAreAllWell) {
  for (bool coordinator : {false, true}) {
    Node node(coordinator);
    Report report = Check(node);
    EXPECT_TRUE(report.ok) << ::testing::PrintToString(Codes(report));
    EXPECT_EQ(Codes(report), std::vector<std::string>{});
    ASSERT_FALSE(report.items.empty());
    EXPECT_EQ(report.items.back().kind, "summary");
    EXPECT_NE(report.items.back().text.find("all well"), std::string::npos) << report.items.back().text;
  }
}

TEST(Check, LooksWithoutCreatingOrChangingAFile) {
  Node node(true);
  node.Write();
  const std::vector<std::string> before = node.fs.HostFiles();
  (void)CheckNode(node.fs, {"/srv/fido/binkd.conf", "/srv/fido/crashmail.prefs"});
  EXPECT_EQ(node.fs.HostFiles(), before);
  for (const auto& open : node.fs.opens()) EXPECT_EQ(open.creation, platform::Creation::kReadOnly) << open.hostPath;
}

TEST(Check, EveryProblemIsOneLineOfWhatWhyAndMend) {
  Node node(false);
  platform::SetText(node.record.inboundDir, "/SRV/FIDO/INSECURE");
  platform::SetText(node.record.dataDir, "/SRV/FIDO/NOWHERE");
  Report report = Check(node);
  EXPECT_FALSE(report.ok);
  for (const Item& item : report.items) {
    EXPECT_EQ(item.text.find('\n'), std::string::npos) << item.text;
    if (item.kind != "problem") continue;
    std::vector<std::string> names;
    for (const auto& field : item.fields) names.push_back(field.first);
    EXPECT_EQ(names, (std::vector<std::string>{"code", "what", "why", "mend"}));
    EXPECT_TRUE(std::regex_search(item.text, std::regex("^problem: .+: .+; .+$"))) << item.text;
  }
}

struct BrokenCase {
  const char* name;
  bool coordinator;
  std::function<void(Node&)> breakIt;
  std::vector<std::string> expected;
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

void Replace(std::string& text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

const BrokenCase kBrokenCases[] = {
    {"NoConfiguration", false, [](Node& n) { n.writeConfig = false; }, {"config-missing"}},
    {"ConfigurationOfOneByte", false, [](Node& n) { n.configLength = 1; }, {"config-empty"}},
    {"ConfigurationCut", false, [](Node& n) { n.configLength = 500; }, {"config-short"}},
    {"OwnAddressWithoutNode", false, [](Node& n) { platform::SetText(n.record.ownAddress, "1:100"); }, {"own-address"}},
    {"OwnAddressWithAPoint",
     false,
     [](Node& n) { platform::SetText(n.record.ownAddress, "1:100/5.0"); },
     {"own-address"}},
    {"OwnNumbersNotSaved", false, [](Node& n) { n.record.ownNode = 9; }, {"own-numbers"}},
    {"RouteAddressEmpty", false, [](Node& n) { platform::SetText(n.record.routeAddress, ""); }, {"route-address"}},
    {"RouteAddressOwn", false, [](Node& n) { platform::SetText(n.record.routeAddress, "1:100/5"); }, {"route-self"}},
    {"LogDirectoryEmpty", false, [](Node& n) { platform::SetText(n.record.logDir, ""); }, {"directory-unset"}},
    {"DataDirectoryMissing",
     false,
     [](Node& n) { platform::SetText(n.record.dataDir, "/SRV/FIDO/NOWHERE"); },
     {"directory-missing"}},
    {"LogDirectoryReadOnly",
     false,
     [](Node& n) { n.fs.SetDirectoryWritable("/srv/fido/log", false); },
     {"directory-read-only"}},
    {"LogDirectoryWithBlank",
     false,
     [](Node& n) {
       n.fs.AddDirectory("/srv/fido/my log");
       platform::SetText(n.record.logDir, "/SRV/FIDO/MY LOG");
     },
     {"directory-blank-comma"}},
    {"DataDirectoryTooLongForTheSubject",
     false,
     [](Node& n) {
       // 60 bytes, the whole field: a packet path there is 73 bytes long.
       const std::string deep = "/srv/fido/data/" + std::string(45, 'a');
       n.fs.AddDirectory(deep);
       platform::SetText(n.record.dataDir, deep);
     },
     {"data-subject"}},
    {"DataDirectoryIsTheLogDirectory",
     false,
     [](Node& n) { platform::SetText(n.record.dataDir, "/SRV/FIDO/LOG"); },
     {"data-shared"}},
    {"RunStartedOutsideTheModuleDirectory",
     false,
     [](Node& n) { n.currentDirectory = "/srv/fido"; },
     {"module-directory"}},
    {"NodeTableMissing", true, [](Node& n) { n.writeNodeTable = false; }, {"node-table-missing"}},
    {"NodeTableWithPartRecord", true, [](Node& n) { n.nodeTable += "xyz"; }, {"node-table-part"}},
    {"NodeTableOfThisNodeAlone",
     true,
     [](Node& n) {
       n.nodeTable = support::NodeTable({Node::Named(1, "Co-ordinator Board")});
       n.nodeList = "1:100/1\r\nCo-ordinator Board\r\n";
     },
     {"node-table-no-others"}},
    {"NodeListEditedSinceCompiled",
     true,
     [](Node& n) { n.nodeList += "1:100/9\r\nMember Board Nine\r\n"; },
     {"node-table-stale"}},
    // As many entries as the table, one of them changed since.
    {"NodeListAddressChangedSinceCompiled",
     true,
     [](Node& n) { Replace(n.nodeList, "1:100/7\r\n", "1:101/7\r\n"); },
     {"node-table-stale"}},
    {"NodeListBoardRenamedSinceCompiled",
     true,
     [](Node& n) { Replace(n.nodeList, "Member Board Seven", "Member Board 7"); },
     {"node-table-stale"}},
    {"NodeListWithBadLine", true, [](Node& n) { n.nodeList += "one hundred\r\nA Board\r\n"; }, {"node-list-line"}},
    {"CategoryTableMissing", true, [](Node& n) { n.writeCategories = false; }, {"categories-missing"}},
    {"CategoryTableShort", true, [](Node& n) { n.categories.resize(37 * 39); }, {"categories-short"}},
    {"InboundIsNotBinkdsInbound",
     false,
     [](Node& n) { Replace(n.binkd, "inbound /srv/fido/inbound", "inbound /srv/fido/tmpin"); },
     {"binkd-inbound"}},
    {"InboundIsBinkdsNonSecureInbound",
     false,
     [](Node& n) { platform::SetText(n.record.inboundDir, "/SRV/FIDO/INSECURE"); },
     {"binkd-inbound-nonsecure"}},
    {"BinkdInboundsTheSame",
     false,
     [](Node& n) { Replace(n.binkd, "inbound-nonsecure /srv/fido/insecure", "inbound-nonsecure /srv/fido/inbound"); },
     {"binkd-inbound-shared"}},
    {"BinkdWithoutInbound",
     false,
     [](Node& n) { Replace(n.binkd, "inbound /srv/fido/inbound\n", ""); },
     {"binkd-inbound-missing"}},
    {"BinkdWithoutTheCoordinatorsNodeLine",
     false,
     [](Node& n) { Replace(n.binkd, "node 1:100/1@fidonet", "node 1:100/2@fidonet"); },
     {"binkd-node"}},
    {"BinkdLinkWithoutPassword",
     false,
     [](Node& n) { Replace(n.binkd, "CHANGE-ME-link-1-5", "-"); },
     {"binkd-password"}},
    {"BinkdWithoutAMembersNodeLine",
     true,
     [](Node& n) { Replace(n.binkd, "node 1:100/7@fidonet - CHANGE-ME-link-1-7\n", ""); },
     {"binkd-node"}},
    {"BinkdMembersLinkWithoutPassword",
     true,
     [](Node& n) { Replace(n.binkd, "- CHANGE-ME-link-1-7", "-"); },
     {"binkd-password"}},
    {"BinkdOfAnotherAddress",
     false,
     [](Node& n) { Replace(n.binkd, "address 1:100/5@fidonet", "address 1:100/6@fidonet"); },
     {"binkd-address"}},
    {"BinkdFileMissing", false, [](Node& n) { n.binkd.clear(); }, {"binkd-unreadable"}},
    {"NetmailAreaNotTheMsgDirectory",
     false,
     [](Node& n) { Replace(n.crashmail, "MSG \"/srv/fido/netmail\"", "MSG \"/srv/fido/tmpin\""); },
     {"crashmail-netmail-path"}},
    {"NetmailAreaNotOfTypeMsg",
     false,
     [](Node& n) { Replace(n.crashmail, "MSG \"/srv/fido/netmail\"", "JAM \"/srv/fido/netmail\""); },
     {"crashmail-netmail-type"}},
    {"NoNetmailArea",
     false,
     [](Node& n) { Replace(n.crashmail, "NETMAIL \"NETMAIL\"", "; NETMAIL \"NETMAIL\""); },
     {"crashmail-netmail-missing"}},
    {"PacketDirIsTheDataDirectory",
     false,
     [](Node& n) { Replace(n.crashmail, "PACKETDIR \"/srv/fido/crashmail/packets\"", "PACKETDIR \"/srv/fido/data\""); },
     {"crashmail-packetdir"}},
    {"OutboundIsTheDataDirectory",
     false,
     [](Node& n) { platform::SetText(n.record.dataDir, "/SRV/FIDO/OUTBOUND"); },
     {"crashmail-outbound"}},
    {"NoRouteToTheCoordinator",
     false,
     [](Node& n) {
       Replace(n.crashmail, "ROUTE \"1:100/1.0\"", "ROUTE \"1:100/2.0\"");
       Replace(n.crashmail, "ROUTE \"*:*/*.*\"", "ROUTE \"2:*/*.*\"");
     },
     {"crashmail-route"}},
    {"NoRouteToAMember",
     true,
     [](Node& n) { Replace(n.crashmail, "ROUTE \"1:100/7.0\"", "ROUTE \"1:100/8.0\""); },
     {"crashmail-route"}},
};

class BrokenSetUp : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenSetUp, IsNamedByItsOwnProblem) {
  const BrokenCase& c = GetParam();
  Node node(c.coordinator);
  c.breakIt(node);
  Report report = Check(node);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(Codes(report), c.expected);
  for (const Item& item : report.items) {
    if (item.kind == "problem") SCOPED_TRACE(item.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Check, BrokenSetUp, ::testing::ValuesIn(kBrokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& c) { return c.param.name; });

TEST(Check, ReadsTheFilesBinkdIncludes) {
  Node node(true);
  std::string nodes;
  for (const char* line :
       {"node 1:100/5@fidonet - CHANGE-ME-link-1-5\n", "node 1:100/7@fidonet - CHANGE-ME-link-1-7\n"}) {
    Replace(node.binkd, line, "");
    nodes += line;
  }
  node.binkd += "include /srv/fido/nodes.inc\n";
  node.fs.AddFile("/srv/fido/nodes.inc", nodes);
  Report report = Check(node);
  EXPECT_EQ(Codes(report), std::vector<std::string>{});

  node.fs.AddFile("/srv/fido/nodes.inc", "include /srv/fido/binkd.conf\n");
  report = Check(node);
  EXPECT_EQ(Codes(report), std::vector<std::string>{"binkd-include"});
}

TEST(Check, WithoutMailerFilesLooksAtTheConfigurationAlone) {
  Node node(false);
  node.binkd = "garbage";
  Report report = Check(node, /*withMailers=*/false);
  EXPECT_TRUE(report.ok);
}

}  // namespace
}  // namespace tarnwick::ctl
