// The command line of tarnwickctl, in-process: what each word does and the
// exit statuses.
#include "ctl/ctl.h"

#include <sstream>

#include <gtest/gtest.h>

#include "config/config_record.h"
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

using Node = support::ExampleNode;

// Both streams are kept apart, because where a text goes is part of what these tests check.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs on the node it is given and leaves any written files in it, so a test can make several
// calls on one node or start each case afresh.
Outcome RunWith(Node& node, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = RunCtl(args, node.fs, node.host, out, err);
  return {status, out.str(), err.str()};
}

// Status 2 means the command line could not be understood; status 1 means it was understood and
// the answer is bad. The table has both for related input, such as set-category with "one" and
// with 41.
TEST(Ctl, ExitStatusesOfTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // "--days -1" checks that a value beginning with a dash is taken as a value and then refused for
  // its range. The two ways of giving a value, with an equals sign and as the next word, stand
  // together in one check case.
  const Case cases[] = {
      {{}, kExitUsage},
      {{"--json"}, kExitUsage},
      {{"frobnicate"}, kExitUsage},
      {{"check", "extra"}, kExitUsage},
      {{"check", "--binkd"}, kExitUsage},
      {{"check", "--key", "x"}, kExitUsage},
      {{"status", "--as", "nodes"}, kExitUsage},
      {{"show"}, kExitUsage},
      {{"show", "a", "b"}, kExitUsage},
      {{"show", "readme.txt"}, kExitUsage},
      {{"show", "--as", "bogus", "VELDRIS.DAT"}, kExitUsage},
      {{"add-entry"}, kExitUsage},
      {{"add-entry", "--key", "K", "--field", "textA"}, kExitUsage},
      {{"add-entry", "--key", "A", "--key", "B"}, kExitUsage},  // not B kept silently
      {{"add-entry", "--key", "K", "--field", "textA=1", "--field", "textA=2"}, kExitUsage},
      {{"check"}, kExitWell},
      {{"check", "--binkd=/srv/fido/binkd.conf", "--crashmail", "/srv/fido/crashmail.prefs"}, kExitWell},
      {{"check", "--binkd", "/srv/fido/none.conf"}, kExitProblem},
      {{"status"}, kExitWell},
      {{"show", "/srv/fido/list/VELDRIS.DAT"}, kExitProblem},  // no such file
      {{"show", "--as", "config", "tarnwick.cfg"}, kExitWell},
      {{"add-entry", "--key", "K", "--field", "wordF=9"}, kExitWell},
      {{"check", "--user"}, kExitUsage},
      {{"check", "--user", "nosuchuser"}, kExitProblem},
      {{"set-category"}, kExitUsage},
      {{"set-category", "1"}, kExitUsage},
      {{"set-category", "one", "Name"}, kExitUsage},
      {{"set-category", "1", "Name", "more"}, kExitUsage},
      {{"set-category", "41", "Name"}, kExitProblem},
      {{"set-category", "1", "Name"}, kExitWell},
      {{"prune", "--days"}, kExitUsage},
      {{"prune", "--days", "x"}, kExitUsage},
      {{"prune", "--days", "-1"}, kExitUsage},
      {{"prune", "extra"}, kExitUsage},
      {{"prune", "--dry-run", "--days", "0"}, kExitWell},
      {{"prune"}, kExitWell},
  };
  for (const Case& c : cases) {
    // A new node for each case, since some of the commands write: an entry or category from one
    // case must not change the result of the next.
    Node node(false);
    node.Write();
    Outcome outcome = RunWith(node, c.args);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(outcome.status, c.status) << line << "\n" << outcome.out << outcome.err;
    // Wrong use must also show the usage; for statuses 0 and 1 the text is left to other tests.
    if (c.status == kExitUsage) {
      EXPECT_NE(outcome.err.find("usage: tarnwickctl"), std::string::npos) << line;
    }
  }
}

// Wrong use: one line that says what is wrong, then the usage.
TEST(Ctl, WrongUseIsNamedBeforeTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // Several cases hang on the order of the checks. "--binkd=x frobnicate" names the unknown
  // command, not the option. In "set-category --duplicate 1 Name" the switch takes no following
  // word, so 1 and Name stay words and the complaint is about the switch. "--html=" counts as
  // given but empty, so network's own parser answers and not the general "needs a value".
  const Case cases[] = {
      {{"frobnicate"}, "no command frobnicate"},
      {{"--binkd=x", "frobnicate"}, "no command frobnicate"},
      {{"check", "--binkd"}, "--binkd needs a value"},
      {{"check", "extra"}, "check takes no file name: extra"},
      {{"check", "--key", "x"}, "check takes no --key"},
      {{"status", "--as", "nodes"}, "status takes no --as"},
      {{"status", "x"}, "status takes no argument: x"},
      {{"show"}, "show takes one file"},
      {{"show", "a", "b"}, "show takes one file"},
      {{"show", "--dry-run", "a"}, "show takes no --dry-run"},
      {{"show", "readme.txt"}, "cannot tell what readme.txt holds from its name: give --as KIND"},
      {{"show", "--as", "bogus", "VELDRIS.DAT"}, "no kind bogus"},
      {{"add-entry"}, "add-entry needs --key TEXT"},
      {{"add-entry", "x"}, "add-entry takes no argument: x"},
      {{"add-entry", "--key", "K", "--field", "textA"}, "--field wants NAME=VALUE, not textA"},
      {{"add-entry", "--key", "K", "--days", "3"}, "add-entry takes no --days"},
      {{"set-category", "1"}, "set-category takes a number and a name"},
      {{"set-category", "1x", "Name"}, "set-category wants a number 1..40, not 1x"},
      {{"set-category", "--duplicate", "1", "Name"}, "set-category takes no --duplicate"},
      {{"prune", "--days", "x"}, "--days wants a number of days 0..36500, not x"},
      {{"prune", "--days=36501"}, "--days wants a number of days 0..36500, not 36501"},
      {{"prune", "extra"}, "prune takes no argument: extra"},
      {{"prune", "--silent", "3"}, "prune takes no --silent"},
      {{"network", "x"}, "network takes no argument: x"},
      {{"network", "--dry-run"}, "network takes no --dry-run"},
      {{"network", "--days", "0"}, "--days wants a whole number of days from 1 to 99999, not 0"},
      {{"network", "--html="}, "--html needs a file name"},
  };
  for (const Case& c : cases) {
    Node node(false);
    node.Write();
    Outcome outcome = RunWith(node, c.args);
    EXPECT_EQ(outcome.status, kExitUsage) << c.line;
    // Compared whole, so a second message, a missing line break or text after the usage fails too.
    EXPECT_EQ(outcome.err, "tarnwickctl: " + c.line + "\n" + CtlUsage());
    EXPECT_EQ(outcome.out, "") << c.line;
  }
}

// The usage as sysops and the manual know it, written out here rather than
// taken from the program so that a change to it shows.
TEST(Ctl, UsageNamesEverySubcommandReadersFirst) {
  // Adding or changing a row in the command table means changing this text as well. The order
  // matters: rows appear as they stand in the table, with the heading between those that read and
  // those that write.
  EXPECT_EQ(CtlUsage(),
            "usage: tarnwickctl [--json] COMMAND ...   (run it in the module directory)\n"
            "       tarnwickctl --help | -h | --version\n"
            "  check [--binkd FILE] [--crashmail FILE] [--user NAME]\n"
            "                                            check the configuration, the mailers' set-up and the\n"
            "                                            permissions of the user the runs run as\n"
            "       --binkd: /etc/binkd/binkd.cfg when it is there; --user: the module directory's owner\n"
            "  status [--binkd FILE]                     what waits where (at the mailer too), the counter,\n"
            "                                            the last runs\n"
            "  show [--as KIND] FILE                     decode a record file, one record a line\n"
            "       KIND: entries categories nodes config netmail counter\n"
            "These write (the rest only read):\n"
            "  add-entry --key TEXT [--field NAME=VALUE]... [--duplicate]\n"
            "                                            append one entry to VELDRIS.DAT and VELDRIS.IBT\n"
            "       NAME: textA textB byteC textD wordE wordF textG1 .. textG5\n"
            "  set-category N NAME                       write category N (1..40) of VELDRIS.GRP\n"
            "  prune [--days N] [--dry-run]              remove sent packets and sent netmails of ours\n"
            "                                            older than N days (7)\n"
            "  network [--days N] [--silent DAYS] [--metrics FILE] [--html FILE] [--binkd FILE]\n"
            "                                            each node's last packets in and out, what waits\n"
            "                                            (at the mailer too: the outbound binkd.conf names)\n"
            "exit status: 0 all well, 1 a problem found (or a file step failed), 2 usage\n");
}

// Output that was asked for must be usable in a pipe, so it goes to standard output with status 0.
// The same usage after a mistake goes to standard error with status 2, leaving standard output
// empty.
TEST(Ctl, HelpAndVersionGoToStandardOutputAndWrongUseToStandardError) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // its start
    bool errors;      // something on standard error
  };
  // "check --help" shows that help is answered before the subcommand runs. "-x" is not an option
  // to the parser but a word, so it fails as an unknown command.
  const Case cases[] = {
      {{"--help"}, kExitWell, "usage: tarnwickctl", false},
      {{"-h"}, kExitWell, "usage: tarnwickctl", false},
      {{"check", "--help"}, kExitWell, "usage: tarnwickctl", false},
      {{"--version"}, kExitWell, "tarnwickctl 2.", false},
      {{}, kExitUsage, "", true},
      {{"-x"}, kExitUsage, "", true},
  };
  for (const Case& c : cases) {
    Node node(false);
    node.Write();
    Outcome outcome = RunWith(node, c.args);
    EXPECT_EQ(outcome.status, c.status);
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // a prefix. An empty expected start matches anything; for those cases the last check of the
    // loop requires empty output.
    EXPECT_EQ(outcome.out.rfind(c.out, 0), 0u) << outcome.out;
    EXPECT_EQ(outcome.err.empty(), !c.errors) << outcome.err;
    EXPECT_EQ(outcome.out.empty(), c.errors) << outcome.out;
  }
  // The first line break is also the last character, so there is exactly one and nothing follows
  // it.
  EXPECT_EQ(CtlVersion().find('\n'), CtlVersion().size() - 1) << "one line";
  // The usage says which subcommands write.
  const std::string usage = CtlUsage();
  // The heading divides the text: a writer's first mention must come after it and a reader's
  // before it. The position is checked for being found first, as a missing heading would make the
  // comparisons meaningless.
  const std::size_t writes = usage.find("These write");
  ASSERT_NE(writes, std::string::npos);
  for (const char* command : {"add-entry", "set-category", "prune"}) {
    EXPECT_GT(usage.find(command), writes) << command;
  }
  for (const char* command : {"check", "status", "show"}) EXPECT_LT(usage.find(command), writes) << command;
}

TEST(Ctl, WordsTypedOrReadAreNeverEchoedRaw) {
  Node node(false);
  node.Write();
  // The escape byte followed by "[2J" would clear many terminals. Escaping that one byte is enough
  // to turn the rest into plain characters, which is why "[2J" still appears in the expected text.
  // The byte 0xFF at the end can begin no UTF-8 character.
  Outcome outcome = RunWith(node, {"frob\x1b[2Jnicate\xff"});
  EXPECT_EQ(outcome.status, kExitUsage);
  EXPECT_NE(outcome.err.find("no command frob\\x1B[2Jnicate\\xFF"), std::string::npos) << outcome.err;
  // C3 A9 is a complete two-byte character, so it passes through unchanged; escaping every byte
  // above 0x7F would spoil names in other languages.
  Outcome utf8 = RunWith(node, {"caf\xC3\xA9"});
  EXPECT_NE(utf8.err.find("no command caf\xC3\xA9"), std::string::npos) << "UTF-8 stays as it is";
  // 0xF5 to 0xF7 begin no UTF-8 character: they go out escaped, and so do
  // the bytes after them that follow no lead byte.
  Outcome beyond = RunWith(node, {"x\xF5\x80\x80\x80"});
  EXPECT_NE(beyond.err.find("no command x\\xF5\\x80\\x80\\x80"), std::string::npos) << beyond.err;
  // network's own wrong options are said as every other command's.
  Outcome days = RunWith(node, {"network", "--days", "1\x1b[2J"});
  EXPECT_EQ(days.status, kExitUsage);
  EXPECT_NE(days.err.find("not 1\\x1B[2J"), std::string::npos) << days.err;
}

TEST(Ctl, JsonIsOneLineWhereverTheSwitchStands) {
  Node node(false);
  node.Write();
  // The switch is tried before and after the command word, and both must give the same kind of
  // output.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--json", "status"}, std::vector<std::string>{"status", "--json"}}) {
    Outcome outcome = RunWith(node, args);
    EXPECT_EQ(outcome.status, kExitWell);
    EXPECT_EQ(outcome.out.rfind("{\"command\":\"status\",\"items\":[", 0), 0u) << outcome.out;
    EXPECT_NE(outcome.out.find("],\"ok\":true}\n"), std::string::npos) << outcome.out;
    // A script can read the answer as one line: the only line break is the closing one.
    EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1);
    EXPECT_EQ(support::JsonProblem(outcome.out), "") << outcome.out;
  }
}

// Every subcommand's --json, on a co-ordinator with something of each kind
// to show (a waiting packet and its netmail, ledger lines, a received
// packet, list records), and its refusals: JSON, and no key twice in one
// object (a script's JSON library would keep one and drop the other).
TEST(Ctl, EveryJsonOutputIsJsonWithEachKeyOnce) {
  // This node is shared by all the commands below, unlike in the table tests above, so each
  // command sees what the earlier ones wrote or removed.
  Node node(true);
  node.Write();
  node.fs.AddFile("/srv/fido/list/VELDRIS.DAT", support::EntryFile({"One", "Two"}));
  node.fs.AddFile("/srv/fido/list/VELDRIS.IBT", support::EntryFile({"Two"}));
  node.fs.AddFile("/srv/fido/data/vro00005.001", support::EntryFile({"Two"}));
  node.fs.AddFile("/srv/fido/inbound/vri00005.002", support::EntryFile({"Three"}));
  {
    config::RunSettings settings = config::DeriveRunSettings(node.record);
    platform::FakeClock clock;
    support::NoDisplay display;
    support::RecordingLog log;
    exchange::RunContext context{node.fs, display, clock, log, node.record, settings};
    // The entry gives the name of node 5, to which the packet added above is attached.
    const config::NodeEntry five = Node::Named(5, "Member Board Five");
    // Must succeed, because the netmail it writes is the 1.msg that a later show command reads and
    // that the first ledger line names.
    ASSERT_TRUE(transport::WriteAttachNetmail(context.Mailer(), context.Numbering(), "/SRV/FIDO/DATA/VRO00005.001", 5,
                                              &five, transport::Flush::kNow, "")
                    .ok());
    exchange::FileLedger ledger(node.fs, log, nullptr);
    // The two lines differ in what they leave out: the outgoing one has no value in two of its
    // places but names a netmail, and the incoming one is the other way round. Both shapes must
    // come out as proper JSON.
    ledger.Record({exchange::LedgerRun::kCoordinatorOut, "1:100/5", "VRO00005.001", exchange::LedgerKind::kEntries,
                   1, std::nullopt, std::nullopt, 450, std::string("1.MSG")});
    ledger.Record({exchange::LedgerRun::kCoordinatorIn, "1:100/7", "VRI00007.001", exchange::LedgerKind::kEntries,
                   2, 1, 1, 900, std::nullopt});
  }
  // The order counts. The netmail is shown before the pruning, which may remove it, and the dry
  // run comes before the real run so that it still has the same files to consider. The key "Two"
  // is refused because the list was set up with it.
  const std::vector<std::vector<std::string>> commands = {
      {"check"},
      {"check", "--binkd", "/srv/fido/binkd.conf", "--crashmail", "/srv/fido/crashmail.prefs"},
      {"check", "--user", "nobody-here"},
      {"status"},
      {"show", "/srv/fido/list/VELDRIS.DAT"},
      {"show", "--as", "nodes", "VELDNODE.DAT"},
      {"show", "TARNWICK.CFG"},
      {"show", "/srv/fido/list/VELDRIS.GRP"},
      {"show", "PACKET.CTL"},
      {"show", "--as", "netmail", "/srv/fido/netmail/1.msg"},
      {"network"},
      {"network", "--binkd", "/srv/fido/binkd.conf"},
      {"network", "--binkd", "/srv/fido/none.conf"},
      {"prune", "--dry-run", "--days", "0"},
      {"prune", "--days", "0"},
      {"add-entry", "--key", "Two"},  // refused: there already
      {"add-entry", "--key", "Four", "--field", "textA=x"},
      {"set-category", "3", "Fishing"},
      {"set-category", "3", "Bell\a"},  // refused
  };
  // Taken by value, because --json is put in front of a copy and the table stays as it is.
  for (std::vector<std::string> args : commands) {
    args.insert(args.begin(), "--json");
    const Outcome outcome = RunWith(node, args);
    std::string line;
    for (const std::string& a : args) line += a + " ";
    // Wrong use writes no JSON, so a mistyped command in the table would leave nothing to check;
    // this makes it fail instead. Statuses 0 and 1 are both accepted, since refusals belong to the
    // test.
    EXPECT_NE(outcome.status, kExitUsage) << line << outcome.err;
    // Checked line by line, as show writes its records while it reads them.
    EXPECT_EQ(support::JsonLinesProblem(outcome.out), "") << line << "\n" << outcome.out;
  }
}

TEST(Ctl, AFailedFileStepIsOneLineOnStandardError) {
  Node node(false);
  node.Write();
  // The next read fails with an input error, which stops status before it has a report to print.
  node.fs.FailNext(platform::FileOperation::kRead, EIO);
  Outcome outcome = RunWith(node, {"status"});
  EXPECT_EQ(outcome.status, kExitProblem);
  // The message names the step that failed. No usage follows, since the command line was right,
  // and the status is 1 and not 2.
  EXPECT_EQ(outcome.err.rfind("tarnwickctl: read ", 0), 0u) << outcome.err;
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1);
}

}  // namespace
}  // namespace tarnwick::ctl
