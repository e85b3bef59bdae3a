// tarnwickctl check on nodes set up as the examples are, then broken one
// setting at a time: each break is named by its own problem and no other.
#include "ctl/node_check.h"
#include "ctl/node_check_parts.h"

#include <functional>
#include <regex>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/record_bytes.h"
#include "support/node_world.h"
#include "support/record_images.h"

namespace tarnwick::ctl {
namespace {

using Node = support::ExampleNode;

// Gives the codes of the problem items in the order they were reported, leaving out the summary
// and other kinds. The tests compare the whole vector, so an unexpected second problem fails them
// as surely as a missing one.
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

// Writes the node out first, so a test changes the fields of the node before it calls this. When
// CheckNode itself fails, the failure is recorded and an empty report is returned, so the caller
// never dereferences a result without a value.
Report Check(Node& node, bool withMailers = true) {
  node.Write();
  CheckOptions options;
  if (withMailers) {
    options.binkdConfig = "/srv/fido/binkd.conf";
    options.crashmailConfig = "/srv/fido/crashmail.prefs";
  }
  platform::Result<Report> report = CheckNode(node.fs, node.host, options);
  EXPECT_TRUE(report.ok()) << report.status().ToString();
  return report.ok() ? *report : Report{};
}

// The base of the broken cases below: if an example had a problem of its own, its code would turn
// up in each of those cases too.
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
  // Taken after Write(), so only what CheckNode does can make a difference.
  const std::vector<std::string> before = node.fs.HostFiles();
  (void)CheckNode(node.fs, node.host, {"/srv/fido/binkd.conf", "/srv/fido/crashmail.prefs", {}});
  EXPECT_EQ(node.fs.HostFiles(), before);
  // The file list alone would not show a file that was opened for writing but kept its name, so
  // the mode of each recorded open is tested too.
  for (const auto& open : node.fs.opens()) EXPECT_EQ(open.creation, platform::Creation::kReadOnly) << open.hostPath;
}

TEST(Check, EveryProblemIsOneLineOfWhatWhyAndMend) {
  Node node(false);
  // Two settings in different parts of the check are broken, so that the form is tested on
  // problems from more than one place.
  platform::SetText(node.record.inboundDir, "/SRV/FIDO/INSECURE");
  platform::SetText(node.record.dataDir, "/SRV/FIDO/NOWHERE");
  Report report = Check(node);
  EXPECT_FALSE(report.ok);
  for (const Item& item : report.items) {
    EXPECT_EQ(item.text.find('\n'), std::string::npos) << item.text;
    // The rule of one line holds for every item, but only problems carry the four fields tested
    // below.
    if (item.kind != "problem") continue;
    std::vector<std::string> names;
    for (const auto& field : item.fields) names.push_back(field.first);
    // The order counts as well as the names: CheckState::Problem adds the fields in just this
    // order.
    EXPECT_EQ(names, (std::vector<std::string>{"code", "what", "why", "mend"}));
    // The dot of the regex does not match a line break, so the pattern also demands that what, why
    // and mend stand on one line.
    EXPECT_TRUE(std::regex_search(item.text, std::regex("^problem: .+: .+; .+$"))) << item.text;
  }
}

// One broken node. breakIt runs before the node is written, so it may change the fields of the
// node or its file system directly; expected is the full list of codes in report order.
struct BrokenCase {
  const char* name;
  bool coordinator;
  std::function<void(Node&)> breakIt;
  std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a failed case;
// otherwise it would print the bytes of the struct.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

// Replaces the first occurrence only. A text that is not found fails the test, as the node would
// otherwise stay whole and the case would test nothing. The ASSERT needs a function returning
// void, and it leaves only this function, not the test.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// Each case expects exactly one code. Where a break would bring a second problem with it, the case
// also sets up what prevents that, such as the directory a new path names.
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
       // The directory is created, so the blank in its path is the only thing wrong and
       // directory-missing stays out. The configuration's capitals find the host's small letters.
       n.fs.AddDirectory("/srv/fido/my log");
       platform::SetText(n.record.logDir, "/SRV/FIDO/MY LOG");
     },
     {"directory-blank-comma"}},
    {"DataDirectoryTooLongForTheSubject",
     false,
     [](Node& n) {
       // 60 bytes, the whole field: a packet path there is 73 bytes long.
       const std::string deep = "/srv/fido/data/" + std::string(45, 'a');
       // The prefix has 15 characters, and 45 more make the 60. A separator and a name of 12
       // characters, eight, a dot and three, bring a packet path to 60 + 1 + 12 = 73. The
       // directory exists, so only its length is at fault.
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
       // The list is cut down together with the table. With the table alone changed, the list
       // would compile to more entries and node-table-stale would be reported too.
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
    {"ConfigurationWithAZeroByteInAPath",
     false,
     [](Node& n) { n.record.dataDir[4] = '\0'; },
     {"config-damaged"}},
    {"ConfigurationWithAnEscapeInAPath",
     false,
     [](Node& n) { n.record.moduleDir[0] = '\x1b'; },
     {"config-damaged"}},
    {"ConfigurationOf200Bytes", false, [](Node& n) { n.configLength = 200; }, {"config-short"}},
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
       // Both routes have to go: with only the first changed, the pattern for all addresses would
       // still cover 1:100/1. After the second change it covers zone 2 only.
       Replace(n.crashmail, "ROUTE \"1:100/1.0\"", "ROUTE \"1:100/2.0\"");
       Replace(n.crashmail, "ROUTE \"*:*/*.*\"", "ROUTE \"2:*/*.*\"");
     },
     {"crashmail-route"}},
    // The list files of another user, or a file system that hides other
    // opens: the runs cannot tell whether the door has the list open.
    {"ListWithoutLeases",
     false,
     [](Node& n) {
       // An empty list file is enough: it gives the check a file to try a lease on, and what the
       // list holds plays no part.
       n.fs.AddFile("/srv/fido/list/VELDRIS.DAT", "");
       n.fs.SetLeasesAvailable(false);
     },
     {"lease-unavailable"}},
    {"QueueWithoutLeases",
     true,
     [](Node& n) {
       // The co-ordinator's case rests on VELDRIS.IBT instead, with no VELDRIS.DAT added here, so
       // a check that tried only the latter would fail it.
       n.fs.AddFile("/srv/fido/list/VELDRIS.IBT", "");
       n.fs.SetLeasesAvailable(false);
     },
     {"lease-unavailable"}},
    {"NoRouteToAMember",
     true,
     [](Node& n) { Replace(n.crashmail, "ROUTE \"1:100/7.0\"", "ROUTE \"1:100/8.0\""); },
     {"crashmail-route"}},
};

class BrokenSetUp : public ::testing::TestWithParam<BrokenCase> {};

// Runs one row of kBrokenCases. breakIt comes before Check(), which writes the node; a field
// changed afterwards would not reach the files.
TEST_P(BrokenSetUp, IsNamedByItsOwnProblem) {
  const BrokenCase& c = GetParam();
  Node node(c.coordinator);
  c.breakIt(node);
  Report report = Check(node);
  EXPECT_FALSE(report.ok);
  // Compares the full list, so a break that sets off a neighbouring check as well fails here.
  EXPECT_EQ(Codes(report), c.expected);
  for (const Item& item : report.items) {
    if (item.kind == "problem") SCOPED_TRACE(item.text);
  }
}

// The name of a row becomes part of the test's name. GoogleTest therefore needs it to be unique
// and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Check, BrokenSetUp, ::testing::ValuesIn(kBrokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& c) { return c.param.name; });

// Moves the node lines out of the main file into an included one. With no problem expected, the
// lines must have been found through the include, since they are nowhere else.
TEST(Check, ReadsTheFilesBinkdIncludes) {
  Node node(true);
  std::string nodes;
  for (const char* line :
       {"node 1:100/5@fidonet - CHANGE-ME-link-1-5\n", "node 1:100/7@fidonet - CHANGE-ME-link-1-7\n"}) {
    // Replace() fails the test if the line is not there word for word, so a line cannot end up in
    // both files unnoticed.
    Replace(node.binkd, line, "");
    nodes += line;
  }
  node.binkd += "include /srv/fido/nodes.inc\n";
  node.fs.AddFile("/srv/fido/nodes.inc", nodes);
  Report report = Check(node);
  EXPECT_EQ(Codes(report), std::vector<std::string>{});

  // Now the included file includes the main one again, a circle that the check has to leave. The
  // node lines are gone from both files, yet only binkd-include is expected and no binkd-node.
  node.fs.AddFile("/srv/fido/nodes.inc", "include /srv/fido/binkd.conf\n");
  report = Check(node);
  EXPECT_EQ(Codes(report), std::vector<std::string>{"binkd-include"});
}

// A cut or damaged configuration is one line that names the length and the
// mend; no byte of the file reaches the line raw, and nothing after it
// (directories of zero bytes) is looked at.
TEST(Check, CutOrDamagedConfigurationIsOneClearLine) {
  // The field what is a part of the expected text, not all of it.
  struct Case {
    const char* name;
    std::function<void(Node&)> breakIt;
    std::string what;
  };
  // Positions in the message count from 1, so the zero byte put at index 10 is reported at
  // position 11.
  const Case cases[] = {
      {"cut", [](Node& n) { n.configLength = 200; }, "TARNWICK.CFG holds 200 of its 510 bytes"},
      {"zero byte", [](Node& n) { n.record.logDir[10] = '\0'; },
       "TARNWICK.CFG (510 bytes) is damaged: item H (Logs Path) holds the byte 0x00 at position 11 of its 60"},
      {"random bytes", [](Node& n) {
         // The first byte is 0 * 37 + 1 = 1, which is the 0x01 at position 1 in the expected text.
         // Later bytes include other control characters and values above 0x7F, but the first bad
         // one is what gets named.
         for (std::size_t i = 0; i < 60; ++i) n.record.inboundDir[i] = static_cast<char>(i * 37 + 1);
       },
       "item G (File Path) holds the byte 0x01 at position 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node(false);
    c.breakIt(node);
    Report report = Check(node);
    // One code shows that the check stopped at the configuration, and the ASSERT also makes sure
    // that items[0] exists.
    ASSERT_EQ(Codes(report).size(), 1u) << ::testing::PrintToString(Codes(report));
    const Item& problem = report.items[0];
    EXPECT_NE(problem.text.find(c.what), std::string::npos) << problem.text;
    EXPECT_NE(problem.text.find("tarnwick -SETUP"), std::string::npos) << problem.text;
    // The cast matters where char is signed: a byte above 0x7F would be negative there and fail
    // the comparison for the wrong reason.
    for (char ch : problem.text) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << problem.text;
  }
}

// An exchange run started outside the module directory leaves an empty
// TARNWICK.CFG: check says so, names the module directory the host's cron
// lines or timers start runs in, and never sends the sysop to the setup.
TEST(Check, EmptyConfigurationNamesTheModuleDirectoryOfTheSchedule) {
  // The schedule is applied after the node is written, and mend is the part of the text that
  // depends on it.
  struct Case {
    const char* name;
    std::function<void(Node&)> schedule;
    std::string mend;
  };
  // The first three cases lead to a named module directory. The other three give nothing to take
  // one from, and the text falls back to the placeholder <module directory>.
  const Case cases[] = {
      {"cron.d",
       [](Node& n) {
         // The first file also has a cd in it, but to /srv and for another program. It comes
         // before tarnwick in the listing, so a check that took the first cd it met would name the
         // wrong directory.
         n.host.SetNames("/etc/cron.d", {"e2scrub_all", "tarnwick"});
         n.fs.AddFile("/etc/cron.d/e2scrub_all", "30 3 * * 0 root cd /srv && e2scrub_all\n");
         n.fs.AddFile("/etc/cron.d/tarnwick",
                      "# the exchange\n0 * * * * ftn cd /srv/fido/module && tarnwick -IBBSOUT </dev/null\n");
       },
       "the module directory /srv/fido/module (the cron line in /etc/cron.d/tarnwick) holds the configuration: "
       "start every run there (cd /srv/fido/module && tarnwick ...)"},
      {"the caller's crontab",
       [](Node& n) {
         // The caller's uid 1000 leads to the account bbs and so to the crontab of that name. Its
         // lines have no user column, and here the directory is quoted, in brackets and followed
         // by a semicolon instead of &&.
         n.host.AddAccount(platform::Account{"bbs", 1000, {1000}});
         n.host.SetCaller(1000);
         n.fs.AddFile("/var/spool/cron/crontabs/bbs", "15 * * * * (cd \"/srv/fido/module\"; tarnwick -IBBSIN)\n");
       },
       "the module directory /srv/fido/module (the cron line in /var/spool/cron/crontabs/bbs)"},
      {"timer",
       [](Node& n) {
         // The directory comes from the instance name between @ and .timer: srv-fido-module is
         // /srv/fido/module. The other timer has no instance and must be passed over.
         n.host.SetNames("/etc/systemd/system/timers.target.wants",
                         {"apt-daily.timer", "tarnwick-member@srv-fido-module.timer"});
       },
       "the module directory /srv/fido/module (the unit tarnwick-member@srv-fido-module.timer)"},
      {"a cron line without cd",
       [](Node& n) {
         // This line does start a run but does not say where, so no directory may be made up from
         // it.
         n.host.SetNames("/etc/cron.d", {"tarnwick"});
         n.fs.AddFile("/etc/cron.d/tarnwick", "0 * * * * ftn tarnwick -IBBSOUT\n");
       },
       "start every run in the node's module directory (cd <module directory> && tarnwick ..."},
      {"nothing scheduled", [](Node&) {}, "start every run in the node's module directory (cd <module directory>"},
      {"a unit name of broken escapes",
       [](Node& n) {
         // An escape with no hex digits, one cut off after the x and an empty instance name. None
         // of them gives a path, and none may stop the check.
         n.host.SetNames("/etc/systemd/system/timers.target.wants",
                         {"tarnwick-member@srv-\\xZZ.timer", "tarnwick-member@\\x.timer", "tarnwick-@.timer"});
       },
       "start every run in the node's module directory (cd <module directory>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node(false);
    // CheckNode is called directly in this test, because Check() would write the node again after
    // the current directory and the schedule have been set.
    node.Write();  // the node, in /srv/fido/module
    // An empty file of the right name in a directory that is not the node's, beside the lock file,
    // is what a run started in the wrong place leaves behind.
    node.fs.AddFile("/home/bbs/tarnwick.cfg", "");
    node.fs.AddFile("/home/bbs/tarnwick.lck", "");
    node.fs.SetCurrentDirectory("/home/bbs");
    c.schedule(node);
    platform::Result<Report> report = CheckNode(node.fs, node.host, {});
    ASSERT_TRUE(report.ok()) << report.status().ToString();
    // An ASSERT, because the lines after it read items[0].
    ASSERT_EQ(Codes(*report), std::vector<std::string>{"config-empty"});
    const std::string& text = report->items[0].text;
    EXPECT_NE(text.find("TARNWICK.CFG in /home/bbs holds 0 byte(s): no configuration was saved in this directory"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("an exchange run started in a directory without TARNWICK.CFG leaves such an empty file"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(c.mend), std::string::npos) << text;
    // The whole text must be free of the word: following such advice here would save a second
    // configuration in /home/bbs while the node's own is in /srv/fido/module.
    EXPECT_EQ(text.find("SETUP"), std::string::npos) << "never a setup over an existing node: " << text;
  }
}

// The permissions of the user the exchange runs run as: each directory
// and each file it could not write is named, and nothing else.
TEST(Check, UserThatCannotWriteIsToldDirectoryByDirectory) {
  // Gives each directory and some files an owner and a mode, and expects exactly those that ftn
  // cannot write to be named. The later steps change one thing at a time on the same node, so
  // their order matters.
  Node node(true);
  node.Write();
  node.fs.AddFile("/srv/fido/list/VELDRIS.DAT", "");
  node.fs.AddFile("/srv/fido/data/VRO00005.001", "");
  // Group 20 is a second group besides the user's own, so the access that comes through it tests
  // more than the first group.
  node.host.AddAccount(platform::Account{"ftn", 64000, {64000, 20}});
  const platform::Ownership rootDirectory{0, 0, 0755, true};
  const platform::Ownership ftnDirectory{64000, 64000, 0755, true};
  // Owned by root, but writable for group 20, through which ftn may write here.
  const platform::Ownership groupDirectory{0, 20, 02775, true};
  node.host.SetOwnership("/", rootDirectory);
  node.host.SetOwnership("/srv", rootDirectory);
  node.host.SetOwnership("/srv/fido", rootDirectory);
  node.host.SetOwnership("/srv/fido/module", ftnDirectory);
  node.host.SetOwnership("/srv/fido/list", groupDirectory);
  node.host.SetOwnership("/srv/fido/data", rootDirectory);     // cannot
  node.host.SetOwnership("/srv/fido/netmail", ftnDirectory);
  node.host.SetOwnership("/srv/fido/inbound", rootDirectory);  // cannot
  node.host.SetOwnership("/srv/fido/log", ftnDirectory);
  node.host.SetOwnership("/srv/fido/module/tarnwick.cfg", {0, 0, 0644, false});     // only read: it can
  node.host.SetOwnership("/srv/fido/module/veldnode.dat", {0, 0, 0644, false});     // only read
  // Writable through group 20 as well, so this file must not be named, unlike VELDRIS.GRP beside
  // it.
  node.host.SetOwnership("/srv/fido/list/VELDRIS.DAT", {0, 20, 0664, false});
  node.host.SetOwnership("/srv/fido/data/VRO00005.001", {0, 0, 0644, false});       // cannot
  node.host.SetOwnership("/srv/fido/list/VELDRIS.GRP", {0, 0, 0640, false});        // cannot

  CheckOptions options;
  options.user = "ftn";
  platform::Result<Report> report = CheckNode(node.fs, node.host, options);
  ASSERT_TRUE(report.ok());
  std::vector<std::string> named;
  for (const Item& item : report->items) {
    if (item.kind == "problem" && item.text.find("user ftn cannot") != std::string::npos) {
      // Keeps the text up to the first colon after the path. The search starts at /srv because the
      // colon after the word problem comes earlier.
      named.push_back(item.text.substr(0, item.text.find(':', item.text.find("/srv"))));
    }
  }
  // The order is that of the items, each directory before the files in it. The list directory
  // itself is writable, so only its file appears.
  EXPECT_EQ(named, (std::vector<std::string>{
                       "problem: user ftn cannot write /srv/fido/list/VELDRIS.GRP",
                       "problem: user ftn cannot write item E (Data Path) /srv/fido/data",
                       "problem: user ftn cannot write /srv/fido/data/VRO00005.001",
                       "problem: user ftn cannot write item G (File Path) /srv/fido/inbound",
                   }));
  EXPECT_NE(report->items.back().text.find("checked for user ftn"), std::string::npos);

  // The runs only read the configuration: one ftn cannot read is named.
  node.host.SetOwnership("/srv/fido/module/tarnwick.cfg", {0, 0, 0600, false});
  // With mode 0600 and root as owner, ftn has no right to the file at all.
  report = CheckNode(node.fs, node.host, options);
  ASSERT_TRUE(report.ok());
  // The new problem comes first, as the configuration is looked at before the list files. The
  // other four are those of the run before, in the same order.
  EXPECT_EQ(Codes(*report), (std::vector<std::string>{"user-file-read", "user-file", "user-directory", "user-file",
                                                      "user-directory"}));
  EXPECT_NE(report->items[0].text.find("user ftn cannot read /srv/fido/module/tarnwick.cfg"), std::string::npos)
      << report->items[0].text;
  // Puts the mode back, so that the next step counts four problems again.
  node.host.SetOwnership("/srv/fido/module/tarnwick.cfg", {0, 0, 0644, false});

  // A uid in digits, as a unit's User= may give it: that user; one that no
  // user name is given to, by its own bits and the others'.
  options.user = "64000";
  report = CheckNode(node.fs, node.host, options);
  ASSERT_TRUE(report.ok());
  // The same four as for the name ftn: the digits are matched to the account with that uid, and
  // the summary gives its name.
  EXPECT_EQ(Codes(*report).size(), 4u);
  EXPECT_NE(report->items.back().text.find("checked for user ftn"), std::string::npos);
  // No account has this uid. It is still checked, and the summary calls it by its number.
  options.user = "64001";
  report = CheckNode(node.fs, node.host, options);
  ASSERT_TRUE(report.ok());
  EXPECT_NE(report->items.back().text.find("checked for user uid 64001"), std::string::npos)
      << report->items.back().text;
  const std::vector<std::string> codes = Codes(*report);
  // A number without an account must not be treated like a name that nobody has.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "user-unknown"), 0);
  options.user = "ftn";

  // A directory above that the user may not search: every directory below
  // it is out of reach.
  node.host.SetOwnership("/srv/fido", {0, 0, 0750, true});
  // Mode 0750 leaves nothing to a user who is neither root nor in group 0. Without search
  // permission on /srv/fido, the rights further down no longer count.
  report = CheckNode(node.fs, node.host, options);
  ASSERT_TRUE(report.ok());
  int unreachable = 0;
  for (const Item& item : report->items) {
    if (item.text.find("user ftn cannot reach") != std::string::npos) {
      ++unreachable;
      EXPECT_NE(item.text.find("no search permission on /srv/fido"), std::string::npos) << item.text;
    }
  }
  // Item D is the module directory and is counted once, as the first of the six.
  EXPECT_EQ(unreachable, 6) << "the module directory and items C E F G H";

  // By default the owner of the module directory, when that is not the caller.
  platform::Result<Report> byOwner = CheckNode(node.fs, node.host, {});
  // No user was given, so the owner of /srv/fido/module, uid 64000, is taken and found to be ftn.
  ASSERT_TRUE(byOwner.ok());
  EXPECT_NE(byOwner->items.back().text.find("checked for user ftn"), std::string::npos);
  // Now the caller is that owner. No other user is left to check for, and the summary names none.
  node.host.SetCaller(64000);
  byOwner = CheckNode(node.fs, node.host, {});
  EXPECT_EQ(byOwner->items.back().text.find("checked for user"), std::string::npos) << "the caller's own";
}

// Item C the module directory itself: the list files there are looked at
// as well as the module directory's own.
TEST(Check, UserThatCannotWriteTheListInTheModuleDirectoryIsTold) {
  Node node(false);
  // Both roles fall on one directory, so its files could be found twice or, if the second look is
  // left out, not at all.
  platform::SetText(node.record.listDir, "/srv/fido/module");
  node.Write();
  node.fs.AddFile("/srv/fido/module/VELDRIS.DAT", "");
  node.host.AddAccount(platform::Account{"ftn", 64000, {64000}});
  const platform::Ownership ftnDirectory{64000, 64000, 0755, true};
  node.host.SetOwnership("/", {0, 0, 0755, true});
  node.host.SetOwnership("/srv", {0, 0, 0755, true});
  node.host.SetOwnership("/srv/fido", {0, 0, 0755, true});
  // There is no list directory in this row, because item C points to the module directory here.
  for (const char* d : {"module", "data", "netmail", "inbound", "log"}) {
    node.host.SetOwnership(std::string("/srv/fido/") + d, ftnDirectory);
  }
  // The directory belongs to ftn, but the file is root's and others may only read it. Rewriting it
  // in place depends on the file's own mode.
  node.host.SetOwnership("/srv/fido/module/VELDRIS.DAT", {0, 0, 0644, false});
  CheckOptions options;
  options.user = "ftn";
  platform::Result<Report> report = CheckNode(node.fs, node.host, options);
  ASSERT_TRUE(report.ok()) << report.status().ToString();
  std::vector<std::string> named;
  for (const Item& item : report->items) {
    if (item.text.find("user ftn cannot") != std::string::npos) named.push_back(item.text);
  }
  // Exactly one: the file must be named, but not once for the module directory and again for item
  // C.
  ASSERT_EQ(named.size(), 1u) << ::testing::PrintToString(named);
  EXPECT_NE(named[0].find("user ftn cannot write /srv/fido/module/VELDRIS.DAT"), std::string::npos) << named[0];
}

// A netmail root wrote (a run by hand) that the mailer's user cannot
// rewrite: the tosser packs it again at every step. Each one is named.
TEST(Check, NetmailsTheUserCannotRewriteAreNamed) {
  Node node(false);
  node.Write();
  node.fs.AddFile("/srv/fido/netmail/3.MSG", "x");
  node.fs.AddFile("/srv/fido/netmail/4.MSG", "x");
  node.fs.AddFile("/srv/fido/netmail/5.MSG", "x");
  node.host.AddAccount(platform::Account{"ftn", 64000, {64000}});
  const platform::Ownership ftnDirectory{64000, 64000, 0755, true};
  // Root's directories with mode 0755 are enough above the node, as ftn only has to pass through
  // them.
  for (const char* d : {"/", "/srv", "/srv/fido"}) node.host.SetOwnership(d, {0, 0, 0755, true});
  for (const char* d : {"module", "list", "data", "netmail", "inbound", "log"}) {
    node.host.SetOwnership(std::string("/srv/fido/") + d, ftnDirectory);
  }
  // The first of three netmails, one for each way the rights can fall: this one is ftn's own and
  // writable by its owner.
  node.host.SetOwnership("/srv/fido/netmail/3.MSG", {64000, 64000, 0644, false});
  node.host.SetOwnership("/srv/fido/netmail/4.MSG", {0, 0, 0644, false});  // root's: stuck
  node.host.SetOwnership("/srv/fido/netmail/5.MSG", {0, 64000, 0664, false});  // the group may
  CheckOptions options;
  options.user = "ftn";
  platform::Result<Report> report = CheckNode(node.fs, node.host, options);
  ASSERT_TRUE(report.ok()) << report.status().ToString();
  // Only 4.MSG is left: 3.MSG passes by its owner, and 5.MSG by the write bit of group 64000 in
  // mode 0664. A netmail gets its own code, not user-file.
  EXPECT_EQ(Codes(*report), std::vector<std::string>{"user-netmail"});
  EXPECT_NE(report->items[0].text.find("user ftn cannot rewrite the netmail /srv/fido/netmail/4.MSG: the tosser"),
            std::string::npos)
      << report->items[0].text;
}

// The enabled timers: an instance with a typo names no directory, another
// one without TARNWICK.CFG; systemd skips their steps without a word. This
// directory's own instance gets the way past the start limit.
TEST(Check, EnabledTimersNameModuleDirectoriesThatHoldAConfiguration) {
  // The leading slash goes and each one inside becomes a hyphen.
  EXPECT_EQ(EscapedUnitPath("/srv/fido/module"), "srv-fido-module");
  // A hyphen in the path itself has to be written as \x2d, or it would come back as a slash. The
  // slash at the end is dropped.
  EXPECT_EQ(EscapedUnitPath("/home/bbs/my-board/"), "home-bbs-my\\x2dboard");
  // The dot stays as it is because it is not the first character of the whole name; the blank
  // becomes \x20.
  EXPECT_EQ(EscapedUnitPath("/srv/.hidden dir"), "srv-.hidden\\x20dir");  // as systemd-escape 252 gives them
  for (const char* path : {"/srv/fido/module", "/home/bbs/my-board", "/srv/.hidden dir", "/a/b:c_d.e"}) {
    // There and back must give the same path. No path in this row ends in a slash, since that one
    // is lost on the way.
    EXPECT_EQ(UnescapedUnitPath(EscapedUnitPath(path)), path);
  }
  Node node(false);
  node.Write();
  // In turn: a name with a letter missing, this node's own, a directory without a configuration,
  // and a timer that is not TARNWICK's.
  node.host.SetNames(kEnabledTimersDirectory,
                     {"tarnwick-member@srv-fido-modul.timer", "tarnwick-member@srv-fido-module.timer",
                      "tarnwick-coordinator@srv-fido-empty.timer", "apt-daily.timer"});
  // Giving a directory an owner makes it exist for the host lookup. /srv/fido/modul gets none and
  // so counts as missing.
  node.host.SetOwnership("/srv/fido/module", {0, 0, 0755, true});
  // The listing shows the configuration in small letters, which must count as TARNWICK.CFG.
  // /srv/fido/empty exists too but gets no listing.
  node.host.SetNames("/srv/fido/module", {"tarnwick.cfg", "veldnode.dat"});
  node.host.SetOwnership("/srv/fido/empty", {0, 0, 0755, true});
  platform::Result<Report> report = CheckNode(node.fs, node.host, {});
  ASSERT_TRUE(report.ok()) << report.status().ToString();
  // The codes follow the order of the timers. Neither this node's own nor apt-daily.timer adds
  // one.
  EXPECT_EQ(Codes(*report), (std::vector<std::string>{"timer-directory-missing", "timer-directory-unconfigured"}));
  std::string text;
  // Gathers the text of all items, not only of the problems, because the advice for this node's
  // own timer is not reported as one.
  for (const Item& item : report->items) text += item.text + "\n";
  EXPECT_NE(text.find("the enabled timer tarnwick-member@srv-fido-modul.timer names the module directory "
                      "/srv/fido/modul, which does not exist: systemd skips each of its steps \"because of an unmet "
                      "condition check\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("/srv/fido/empty, which holds no TARNWICK.CFG"), std::string::npos) << text;
  EXPECT_NE(text.find("systemctl reset-failed tarnwick-exchange@srv-fido-module.service"), std::string::npos) << text;
}

TEST(Check, CategoryTableProblemsSayWhatTheRunLogs) {
  // Both ways to be without categories are tried, as the run logs a different line for each.
  for (bool missing : {true, false}) {
    Node node(true);
    if (missing) {
      node.writeCategories = false;
    } else {
      // 37 * 10 = 370 bytes, a quarter of the 37 * 40 = 1480 of a full table.
      node.categories.resize(37 * 10);
    }
    Report report = Check(node);
    ASSERT_EQ(Codes(report).size(), 1u);
    const std::string& text = report.items[0].text;
    // The odd spelling is that of the log line, which the check quotes from the exchange's
    // constants. Changing it here alone would break the test.
    EXPECT_NE(text.find(missing ? "logs \"No Catagory Packets Sent: VELDRIS.GRP is missing\""
                                : "logs \"No Catagory Packets Sent: VELDRIS.GRP holds fewer than 40 categories\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("tarnwickctl set-category N NAME"), std::string::npos) << text;
    EXPECT_EQ(text.find("zero bytes"), std::string::npos) << text;
  }
}

// Debian's own binkd.cfg: both of its problems for TARNWICK are named.
TEST(Check, EveryBinkdProblemIsNamedNotOnlyTheFirst) {
  Node node(false);
  // Both inbound lines name one directory, which is not the node's, the address is another's, and
  // there is no node line at all.
  node.binkd =
      "domain fidonet /var/spool/ftn/outb 1\n"
      "address 2:9999/9999@fidonet\n"
      "inbound /var/spool/ftn/inb\n"
      "inbound-nonsecure /var/spool/ftn/inb\n";
  // The directory exists, so the problems found are about how it is used and not about its
  // absence.
  node.fs.AddDirectory("/var/spool/ftn/inb");
  Report report = Check(node);
  // With no node line for the co-ordinator, binkd-node is reported but no binkd-password, as there
  // is no link whose password could be looked at.
  EXPECT_EQ(Codes(report),
            (std::vector<std::string>{"binkd-inbound-shared", "binkd-inbound", "binkd-address", "binkd-node"}));
}

TEST(Check, ReadsDebiansBinkdConfigurationByDefault) {
  Node node(false);
  node.Write();
  // The file is put at the default path only, and the options below name no binkd configuration,
  // so the check has to find it by itself.
  node.fs.AddFile(kDebianBinkdConfig, node.binkd);
  platform::Result<Report> report = CheckNode(node.fs, node.host, {});
  ASSERT_TRUE(report.ok());
  // The summary lists the files that were read, which is how the test can tell that the default
  // was used.
  EXPECT_NE(report->items.back().text.find("read TARNWICK.CFG, /etc/binkd/binkd.cfg"), std::string::npos)
      << report->items.back().text;
  CheckOptions none;
  // Differs from leaving the option empty: the file is still at the default path, but it must not
  // be read.
  none.binkdConfig = kNoBinkdConfig;
  report = CheckNode(node.fs, node.host, none);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->items.back().text.find("binkd"), std::string::npos) << report->items.back().text;
}

TEST(Check, WithoutMailerFilesLooksAtTheConfigurationAlone) {
  Node node(false);
  // Contents that could not pass as a binkd configuration: if the check read the file without
  // being told to, the report would not stay ok.
  node.binkd = "garbage";
  Report report = Check(node, /*withMailers=*/false);
  EXPECT_TRUE(report.ok);
}

}  // namespace
}  // namespace tarnwick::ctl
