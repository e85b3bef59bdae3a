/*
 * Takes a co-ordinator and its members from empty directories to a working mail network and
 * reports what is wrong as problem texts. MakeUnconfiguredNodes lays out the files, ConfigureNodes
 * then feeds SetupKeys to the real setup and compares the saved bytes with ExpectedConfig and
 * ExpectedNodeTable, and CheckNodes and CheckBrokenSetting run tarnwickctl over good and spoiled
 * mailer files. For an exchange the order is LogMarks::Mark, then the cycle, then
 * ExchangeProblems, which reads only log lines written after the marks. The nodes' state lives on
 * disk; between calls the caller holds just the marks, the set of door keys and the count added at
 * each node.
 */
#include "network/mailer_network.h"

#include <algorithm>
#include <array>
#include <sstream>

#include "config/node_list.h"
#include "listdata/category_table.h"
#include "listdata/list_entry.h"
#include "platform/record_bytes.h"
#include "run/activity_log.h"
#include "support/json_check.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"
#include "transport/netmail_writer.h"
#include "transport/packet_name.h"

namespace tarnwick::network {
namespace {

namespace fs = std::filesystem;
using reliability::IsCoordinator;
using reliability::kMemberNames;
using reliability::kNodeNames;
using reliability::Network;
using reliability::NodeAddress;
using reliability::NodeNumber;

// Bounds one setup run or one tarnwickctl call at one node, not a whole pass over the nodes.
constexpr std::chrono::seconds kRunTimeout(60);
// The step of a member runs two polls, two runs and a scan.
constexpr std::chrono::seconds kStepProgramTimeout(180);

std::string Upper(std::string text) { return platform::UpperAz(text); }

// MakeUnconfiguredNodes writes these names into VELDNODE.LST and ExpectedNodeTable expects them
// back, so both must take them from here. Node "a" gives "Member Board A".
std::string BoardName(const std::string& node) {
  return IsCoordinator(node) ? "Co-ordinator Board" : "Member Board " + Upper(node);
}

// The separator goes in only once something has been joined, so {"x", "y"} with "|" gives "x|y"
// and an empty list gives "".
std::string Joined(const std::vector<std::string>& texts, const std::string& between) {
  std::string joined;
  for (const std::string& t : texts) joined += (joined.empty() ? "" : between) + t;
  return joined;
}

std::optional<fs::path> Find(const fs::path& directory, const std::string& dosName) {
  return support::FindIgnoringCase(directory, dosName);
}

// The files of a directory whose names start with one of `prefixes`,
// ignoring case.
std::vector<std::string> NamesStartingWith(const fs::path& directory, const std::vector<std::string>& prefixes) {
  std::vector<std::string> names;
  // With the error code, a directory that cannot be opened gives no names instead of an exception.
  std::error_code error;
  for (const auto& e : fs::directory_iterator(directory, error)) {
    const std::string name = e.path().filename().string();
    for (const std::string& prefix : prefixes) {
      // Only the file name is upper-cased, so `prefixes` must already be in upper case. A name
      // that fits two of them would be listed twice.
      if (e.is_regular_file() && Upper(name).rfind(prefix, 0) == 0) names.push_back(name);
    }
  }
  // Directory order is unspecified; sorting keeps the problem texts the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

fs::path CtlBinary() { return TARNWICK_CTL_BINARY; }

fs::path NetworkBase() {
  const fs::path temporary = fs::temp_directory_path();
  // A path of 20 characters is still taken, one of 21 falls back to /tmp.
  return temporary.string().size() <= 20 ? temporary : fs::path("/tmp");
}

void MakeUnconfiguredNodes(const fs::path& root) {
  for (const char* node : kNodeNames) {
    const fs::path dir = root / node;
    support::MakeTestDirectories(dir);
    // The members start with other categories than the co-ordinator, so that ExchangeProblems can
    // tell a table that was really sent from one that was there all along.
    support::WriteHostFile(dir / "veldris" / "veldris.grp",
                           support::CategoryFile(IsCoordinator(node) ? "Network" : "Old local"));
  }
  std::string list;
  // Two CRLF-ended lines a node, address then board name, in the order of kNodeNames.
  // ExpectedNodeTable lays out its records in that same order, so the two loops must stay alike.
  for (const char* node : kNodeNames) list += NodeAddress(node) + "\r\n" + BoardName(node) + "\r\n";
  support::WriteHostFile(root / "c" / "VELDNODE.LST", list);
}

// Builds the whole standard input of one setup run. The keys follow the menus blindly, with no
// look at what the program shows, so a changed menu letter or an added prompt shifts everything
// typed after it. ExpectedConfig must be changed along with the values here.
std::string SetupKeys(const Network& network, const std::string& node) {
  const fs::path dir = network.NodeDirectory(node);
  std::string keys = "C";
  const std::vector<std::pair<std::string, std::string>> items = {
      {"A", NodeAddress(node)},
      {"B", NodeAddress("c")},
      {"C", network.Directory(node, "veldris").string()},
      {"D", dir.string()},
      {"E", network.Directory(node, "data").string()},
      {"F", network.Directory(node, "netmail").string()},
      {"G", network.Directory(node, "inbound").string()},
      {"H", network.Directory(node, "log").string()},
  };
  // Each item is its letter, a newline, the value and a newline: item A goes in as "A\n" and then
  // the node's address and "\n".
  for (const auto& [item, value] : items) keys += item + "\n" + value + "\n";
  // J takes no value, and neither does K below; the letter alone is the whole entry.
  keys += "J\n";
  keys += "L\nSysop of " + NodeAddress(node) + "\n";
  keys += "M\nTARNWICK node " + NodeAddress(node) + "\n";
  if (IsCoordinator(node)) keys += "K\n";
  // From here a member's text ends in "Q\nQ" and the co-ordinator's in "Q\nN Q": the first Q
  // leaves the configuration menu, N runs the node list compiler, and the last Q leaves the
  // program.
  keys += "Q\n";
  if (IsCoordinator(node)) keys += "N ";
  return keys + "Q";
}

// ConfigureNodes compares the encoded record byte for byte, so a field not set here is expected to
// hold its default. The directories are typed in their own case but expected in upper case; the
// addresses and names are expected exactly as typed.
config::ConfigRecord ExpectedConfig(const Network& network, const std::string& node) {
  config::ConfigRecord r;
  platform::SetText(r.ownAddress, NodeAddress(node));
  platform::SetText(r.routeAddress, NodeAddress("c"));
  platform::SetText(r.listDir, Upper(network.Directory(node, "veldris").string()));
  platform::SetText(r.moduleDir, Upper(network.NodeDirectory(node).string()));
  platform::SetText(r.dataDir, Upper(network.Directory(node, "data").string()));
  platform::SetText(r.netmailDir, Upper(network.Directory(node, "netmail").string()));
  platform::SetText(r.inboundDir, Upper(network.Directory(node, "inbound").string()));
  platform::SetText(r.logDir, Upper(network.Directory(node, "log").string()));
  r.attachFlag = 0;
  r.directFlag = config::kFlagOn;
  r.coordinatorFlag = IsCoordinator(node) ? config::kFlagOn : 0;
  // The own address is expected a second time as numbers; zone and net are the same at every node,
  // only the node number differs.
  r.ownZone = 1;
  r.ownNet = 100;
  r.ownNode = NodeNumber(node);
  platform::SetText(r.sysopName, "Sysop of " + NodeAddress(node));
  platform::SetText(r.bbsName, "TARNWICK node " + NodeAddress(node));
  return r;
}

// The table is the encoded records one after another, with nothing before, between or after them,
// so a wrong order fails as surely as a wrong field.
std::string ExpectedNodeTable() {
  std::string table;
  for (const char* node : kNodeNames) {
    config::NodeEntry entry;
    entry.zone = 1;
    entry.net = 100;
    entry.node = NodeNumber(node);
    platform::SetText(entry.bbsName, BoardName(node));
    table += support::Bytes(entry.Encode());
  }
  return table;
}

// Goes on to the next node after a problem, so that one call reports on all of them.
std::vector<std::string> ConfigureNodes(const Network& network) {
  std::vector<std::string> problems;
  for (const char* node : kNodeNames) {
    const fs::path dir = network.NodeDirectory(node);
    const std::string at = std::string(" at ") + NodeAddress(node);
    support::ProcessOptions options;
    // The setup runs in the node's module directory, and the files it saves are looked for there
    // afterwards.
    options.workingDirectory = dir;
    options.stdinText = SetupKeys(network, node);
    options.timeout = kRunTimeout;
    const support::ProcessResult r = support::RunProcess(support::TarnwickBinary(), {"-SETUP"}, options);
    if (r.exitStatus != 0) {
      problems.push_back("tarnwick -SETUP" + at + ": " + support::DescribeOutcome(r));
      // After a failed run the saved files say nothing more, so only the outcome of the run is
      // reported.
      continue;
    }
    const std::optional<fs::path> saved = Find(dir, config::kConfigFileName);
    const std::string expected = support::Bytes(ExpectedConfig(network, node).Encode());
    // An unreadable file reads as empty here and so counts as different from the expected record.
    if (!saved || support::ReadHostFile(*saved).value_or("") != expected) {
      problems.push_back("tarnwick -SETUP" + at + " did not save the settings typed: " +
                         (saved ? support::ReadHostFile(*saved).value_or("") : std::string("no TARNWICK.CFG")));
    }
    // SetupKeys starts the node list compiler at the co-ordinator only, so no other node has a
    // table to compare.
    if (IsCoordinator(node)) {
      const std::optional<fs::path> table = Find(dir, config::kNodeTableFileName);
      if (!table || support::ReadHostFile(*table).value_or("") != ExpectedNodeTable()) {
        problems.push_back("the node list compiler" + at +
                           " did not turn VELDNODE.LST into the three NodeEntry records");
      }
    }
  }
  return problems;
}

// Leaves the exit status to the caller: CheckNodes wants 0, CheckBrokenSetting wants 1.
support::ProcessResult RunCtl(const Network& network, const std::string& node, const std::vector<std::string>& args) {
  support::ProcessOptions options;
  options.workingDirectory = network.NodeDirectory(node);
  options.timeout = kRunTimeout;
  return support::RunProcess(CtlBinary(), args, options);
}

std::vector<std::string> CheckNodes(const Network& network, const RealMailers& mailers,
                                    std::vector<std::string>* said) {
  std::vector<std::string> problems;
  for (const char* node : kNodeNames) {
    const support::ProcessResult r = RunCtl(
        network, node,
        {"check", "--binkd", mailers.BinkdConf(node).string(), "--crashmail", mailers.CrashmailPrefs(node).string()});
    const std::vector<std::string> lines = support::OutputLines(r.out);
    // The line is asked for besides the status, so a run that ends with 0 but never states its
    // verdict is a problem too.
    const bool allWell =
        std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("all well: ", 0) == 0; });
    if (r.exitStatus != 0 || !allWell) {
      problems.push_back("tarnwickctl check at " + NodeAddress(node) + ": " + support::DescribeOutcome(r));
    } else if (said != nullptr) {
      // `lines` cannot be empty here, because allWell was found in one of them; that is what makes
      // back() valid.
      said->push_back(NodeAddress(node) + ": " + lines.back());
    }
  }
  return problems;
}

std::vector<BrokenSetting> BrokenSettings(const Network& network) {
  using Line = std::optional<std::string>;
  // Replaces a line starting with `start` (a directive and its blank) by `by`.
  auto replace = [](std::string start, std::string by) {
    // The texts are captured by value because the edits are kept in the returned vector and run
    // after this function has ended; references would dangle.
    return [start, by](const std::string& l) -> Line { return l.rfind(start, 0) == 0 ? by : l; };
  };
  auto drop = [](std::string start) {
    // An empty optional tells CheckBrokenSetting to leave the line out, which is not the same as
    // an empty string, which would leave a blank line.
    return [start](const std::string& l) -> Line { return l.rfind(start, 0) == 0 ? Line() : Line(l); };
  };
  // The password of the node lines starting with `start` becomes "-" (none).
  auto noPassword = [](std::string start) {
    return [start](const std::string& l) -> Line {
      if (l.rfind(start, 0) != 0) return l;
      // The search starts behind "node ", so it finds the blank after the address, and the next
      // search the blank after the host. For "node X H P" these are positions 6 and 8; the first 8
      // characters are kept and the result is "node X H -". A line without a fourth field stays as
      // it is.
      const std::size_t host = l.find(' ', std::string("node ").size());
      const std::size_t password = host == std::string::npos ? host : l.find(' ', host + 1);
      return password == std::string::npos ? l : l.substr(0, password) + " -";
    };
  };
  const std::string a = network.NodeDirectory("a").string();
  const std::string b = NodeAddress("b");
  // Each row is the node, the file, the edit and the one code expected, so an edit must not set
  // off a second problem. The blank at the end of a directive keeps "inbound " from matching
  // "inbound-nonsecure " as well. At "c" the address is closed by "@" or ".0", so that only the
  // one member's line is hit and not one whose address merely begins alike.
  return {
      {"a", "binkd.conf", replace("inbound ", "inbound " + a + "/tmpin"), "binkd-inbound"},
      {"a", "binkd.conf",
       [a](const std::string& l) -> Line {
         // Swaps the two directories, so that each is still in use but for the wrong kind of
         // session; the row after this one makes both directives name the same directory instead.
         if (l.rfind("inbound ", 0) == 0) return "inbound " + a + "/insecure";
         if (l.rfind("inbound-nonsecure ", 0) == 0) return "inbound-nonsecure " + a + "/inbound";
         return l;
       },
       "binkd-inbound-nonsecure"},
      {"a", "binkd.conf", replace("inbound-nonsecure ", "inbound-nonsecure " + a + "/inbound"), "binkd-inbound-shared"},
      {"a", "binkd.conf", drop("node "), "binkd-node"},
      {"a", "binkd.conf", noPassword("node "), "binkd-password"},
      {"a", "binkd.conf", replace("address ", "address 1:100/99@fidonet"), "binkd-address"},
      {"a", "crashmail.prefs",
       [a](const std::string& l) -> Line {
         const std::size_t msg = l.find(" MSG ");
         // Everything from " MSG " on is replaced, so the area keeps its name and address and only
         // its path changes.
         return l.rfind("NETMAIL ", 0) == 0 && msg != std::string::npos ? l.substr(0, msg) + " MSG \"" + a + "/tmpin\""
                                                                        : l;
       },
       "crashmail-netmail-path"},
      {"a", "crashmail.prefs",
       [](const std::string& l) -> Line {
         const std::size_t msg = l.find(" MSG \"");
         // " MSG \"" is 6 characters long, so msg + 6 is the first character of the path. An area
         // ending in MSG "/x" comes out ending in JAM "/x", with the path untouched.
         return msg == std::string::npos ? l : l.substr(0, msg) + " JAM \"" + l.substr(msg + 6);
       },
       "crashmail-netmail-type"},
      {"a", "crashmail.prefs", replace("PACKETDIR ", "PACKETDIR \"" + a + "/data\""), "crashmail-packetdir"},
      {"a", "crashmail.prefs", replace("OUTBOUND ", "OUTBOUND \"" + a + "/data\""), "crashmail-outbound"},
      {"a", "crashmail.prefs", drop("ROUTE "), "crashmail-route"},
      {"c", "binkd.conf", drop("node " + b + "@"), "binkd-node"},
      {"c", "binkd.conf", noPassword("node " + NodeAddress("a") + "@"), "binkd-password"},
      {"c", "crashmail.prefs", drop("ROUTE \"" + b + ".0\""), "crashmail-route"},
  };
}

// Rewrites one file through the setting's edit, runs the check on the copy and returns at most one
// problem. The node's own files are only read, so the settings can be tried in any order.
std::vector<std::string> CheckBrokenSetting(const Network& network, const RealMailers& mailers,
                                            const BrokenSetting& setting) {
  const std::string what = setting.file + " of " + NodeAddress(setting.node) + " broken for " + setting.code;
  const fs::path original =
      setting.file == "binkd.conf" ? mailers.BinkdConf(setting.node) : mailers.CrashmailPrefs(setting.node);
  const std::string text = support::ReadHostFile(original).value_or("");
  std::string broken;
  for (const std::string& line : support::OutputLines(text)) {
    if (std::optional<std::string> edited = setting.edit(line)) broken += *edited + "\n";
  }
  // Catches an edit whose directive no longer occurs in the file; without this the case would test
  // nothing. The comparison needs an original whose lines all end in a bare "\n", as the lines are
  // put back together that way.
  if (broken == text) return {what + ": the break changed nothing"};
  const fs::path copy = network.root() / ("broken-" + setting.node + "-" + setting.file);
  support::WriteHostFile(copy, broken);
  // Just the broken file is swapped for its copy; the other stays the node's own, so that a code
  // can come from the one break alone.
  const fs::path binkd = setting.file == "binkd.conf" ? copy : mailers.BinkdConf(setting.node);
  const fs::path crashmail = setting.file == "crashmail.prefs" ? copy : mailers.CrashmailPrefs(setting.node);
  const support::ProcessResult r =
      RunCtl(network, setting.node, {"--json", "check", "--binkd", binkd.string(), "--crashmail", crashmail.string()});
  // Removed before any of the checks below, since each of them may return.
  fs::remove(copy);
  // The codes are picked out by plain text search further down, which means something only if the
  // output is well-formed JSON.
  if (const std::string problem = support::JsonLinesProblem(r.out); !problem.empty()) {
    return {what + ": tarnwickctl --json check gave no JSON with each key once: " + problem};
  }
  // A set, because one break may be reported several times under the same code; what counts is
  // that no other code turns up.
  std::set<std::string> codes;
  const std::string mark = "\"code\":\"";
  for (std::size_t at = r.out.find(mark); at != std::string::npos; at = r.out.find(mark, at + 1)) {
    const std::size_t begin = at + mark.size();
    // Takes the text up to the closing quote. With the mark at position 0, `begin` is 8, and for
    // "binkd-node" the quote is at 18, so 10 characters are taken.
    codes.insert(r.out.substr(begin, r.out.find('"', begin) - begin));
  }
  if (r.exitStatus != 1 || codes != std::set<std::string>{setting.code}) {
    return {what + ": tarnwickctl check gave [" + Joined({codes.begin(), codes.end()}, " ") + "], " +
            support::DescribeOutcome(r)};
  }
  return {};
}

// Stores the log's size in bytes for each node and replaces earlier marks. A node with no log yet
// gets 0, so that its whole later log counts as new.
void LogMarks::Mark(const Network& network) {
  for (const char* node : kNodeNames) {
    const std::optional<fs::path> log = Find(network.Directory(node, "log"), run::kLogFileName);
    marks_[node] = log ? fs::file_size(*log) : 0;
  }
}

std::vector<std::string> LogMarks::NewLines(const Network& network, const std::string& node) const {
  const std::optional<fs::path> log = Find(network.Directory(node, "log"), run::kLogFileName);
  if (!log) return {};
  const std::string bytes = support::ReadHostFile(*log).value_or("");
  const auto mark = marks_.find(node);
  // An unmarked node is read from the start. The mark is held to the present size because substr
  // throws when it starts past the end; a log that has become shorter than its mark gives no
  // lines.
  const std::size_t from = mark == marks_.end() ? 0 : std::min<std::size_t>(mark->second, bytes.size());
  // A log line is its time stamp and the program's mark, then the message.
  const std::size_t stamp = run::LogLine(platform::LocalTime{}, "").size() - std::string(run::kLineEnd).size();
  std::vector<std::string> messages;
  for (const std::string& line : support::OutputLines(bytes.substr(from))) {
    // The length is tested first, as substr would throw on a line shorter than the stamp. A line
    // that does not begin with '>' is skipped.
    if (line.size() >= stamp && line[0] == '>') messages.push_back(line.substr(stamp));
  }
  return messages;
}

// DoorKey("a", "r1", 2) gives "NODEA-R1-ENTRY2".
std::string DoorKey(const std::string& node, const std::string& tag, int i) {
  return Upper("NODE" + node + "-" + tag + "-ENTRY" + std::to_string(i));
}

void AddDoorEntries(const Network& network, const std::string& node, const std::string& tag, int count,
                    std::set<std::string>& keys) {
  // The numbers start at 1 on each call, so a second round at the same node needs another tag.
  // With the same one the door would add the same keys again while `keys` held them once.
  for (int i = 1; i <= count; ++i) {
    network.AddDoorEntry(node, DoorKey(node, tag, i));
    keys.insert(DoorKey(node, tag, i));
  }
}

// Returns an empty string when every step succeeded, else the text of the first failure.
std::string RunCycleBySteps(const Network& network, const RealMailers& mailers) {
  const fs::path step = fs::path(TARNWICK_SOURCE_DIR) / "packaging" / "systemd" / "tarnwick-exchange-step";
  std::string path;
  for (const fs::path& program :
       {support::TarnwickBinary(), CtlBinary(), mailers.programs().binkd, mailers.programs().crashmail}) {
    // The directories of the programs under test come before the inherited PATH, so that the step
    // program finds these and not installed ones of the same name.
    path += program.parent_path().string() + ":";
  }
  path += std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  // With members a and b the order is a, b, c, a, b. The first pass sends the members' packets,
  // the co-ordinator merges them and sends its own, and the second pass takes those in. Without
  // the second pass the co-ordinator's packets would never reach the members' lists.
  std::vector<std::string> order(std::begin(kMemberNames), std::end(kMemberNames));
  order.push_back("c");
  order.insert(order.end(), std::begin(kMemberNames), std::end(kMemberNames));
  for (const std::string& node : order) {
    support::ProcessOptions options;
    options.workingDirectory = network.NodeDirectory(node);
    options.timeout = kStepProgramTimeout;
    options.ownProcessGroup = true;
    options.environment = {"PATH=" + path, "BINKD_CONF=" + mailers.BinkdConf(node).string(),
                           "CRASHMAIL_PREFS=" + mailers.CrashmailPrefs(node).string(),
                           "UPLINK=" + RealMailers::Uplink()};
    const support::ProcessResult r = support::RunProcess(step, {}, options);
    // Stops here because the later steps build on the packets of the earlier ones.
    if (r.exitStatus != 0) return "the exchange step at " + NodeAddress(node) + ": " + support::DescribeOutcome(r);
  }
  return {};
}

void SetSequenceCounter(const Network& network, const std::string& node, int value) {
  const fs::path dir = network.NodeDirectory(node);
  std::array<std::uint8_t, 2> bytes{};
  // The cast keeps the low 16 bits, so 65535 is the highest value stored as given and 65536
  // becomes 0.
  platform::PutLe16(bytes, 0, static_cast<std::uint16_t>(value));
  // An existing counter file is overwritten under the name it has, whatever its case; a second
  // file differing only in case would leave it open which one is read.
  support::WriteHostFile(Find(dir, transport::kSequenceFileName).value_or(dir / "packet.ctl"), support::Bytes(bytes));
}

std::vector<fs::path> Netmails(const Network& network, const std::string& node) {
  std::vector<fs::path> messages;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(network.Directory(node, "netmail"), error)) {
    // The extension is compared in upper case, so ".msg" and ".MSG" both count.
    if (e.is_regular_file() && Upper(e.path().extension().string()) == ".MSG") messages.push_back(e.path());
  }
  std::sort(messages.begin(), messages.end());
  return messages;
}

bool NetmailSent(const fs::path& message) {
  const std::string bytes = support::ReadHostFile(message).value_or("");
  // A file that is missing, unreadable or too short for a header counts as not sent, so the
  // callers report it rather than pass over it.
  if (bytes.size() < transport::StoredMessageHeader::kSize) return false;
  std::array<std::uint8_t, transport::StoredMessageHeader::kSize> image{};
  std::copy_n(bytes.begin(), image.size(), image.begin());
  return (transport::StoredMessageHeader::Decode(image).attribute & transport::kAttributeSent) != 0;
}

// Collects all problems instead of stopping at the first. It looks at each node alone, then at the
// co-ordinator's log, then at what came back to each member. `added` must hold the counts of this
// exchange only, whereas `keys` must hold every key the network has gathered so far.
std::vector<std::string> ExchangeProblems(const Network& network, const RealMailers& mailers, const LogMarks& marks,
                                          const std::map<std::string, int>& added, const std::set<std::string>& keys) {
  std::vector<std::string> problems;
  // A node missing from `added` counts as having added nothing.
  auto addedAt = [&added](const std::string& node) {
    const auto it = added.find(node);
    return it == added.end() ? 0 : it->second;
  };
  const std::vector<std::string> expectedKeys(keys.begin(), keys.end());
  for (const char* node : kNodeNames) {
    const std::string at = std::string(" at ") + NodeAddress(node);
    // Every entry of the network is in every list, once.
    std::vector<std::string> listed = network.ListKeys(node);
    // A set hands out its keys in sorted order, so with the list sorted too a plain comparison
    // finds a missing key, a foreign key and a key held twice.
    std::sort(listed.begin(), listed.end());
    if (listed != expectedKeys) {
      problems.push_back("the list" + at + " holds [" + Joined(listed, " ") + "], not the network's entries [" +
                         Joined(expectedKeys, " ") + "]");
    }
    // Nothing left behind in the inbound, the staging file, the queue or the outbound.
    const std::vector<std::string> left =
        NamesStartingWith(network.Directory(node, "inbound"),
                          {transport::kPrefixToMember, transport::kPrefixToCoordinator, transport::kPrefixCategories});
    if (!left.empty()) problems.push_back("packets left in the inbound" + at + ": " + Joined(left, " "));
    if (Find(network.NodeDirectory(node), listdata::kStagingFileName)) problems.push_back("TARNWICK.TMP left" + at);
    if (Find(network.Directory(node, "veldris"), listdata::kQueueFileName)) problems.push_back("VELDRIS.IBT left" + at);
    const std::vector<std::string> waiting = mailers.Waiting(node);
    if (!waiting.empty()) problems.push_back("files still waiting in the outbound" + at + ": " + Joined(waiting, " "));

    const std::vector<std::string> lines = marks.NewLines(network, node);
    for (const std::string& line : lines) {
      if (line.find("Updated Existing IBBS Data Packet") != std::string::npos) {
        problems.push_back(NodeAddress(node) + " extended a packet that was no longer waiting");
      }
    }
    // Every netmail of the exchange was exported: crashmail set its Sent bit.
    const std::string attached = ", attached to ";
    std::vector<std::string> names;
    for (const std::string& line : lines) {
      const std::size_t a = line.find(attached);
      // The netmail's name is whatever follows the marker up to the end of the line: "Packet to
      // Node X, attached to 1.MSG" gives "1.MSG".
      if (line.rfind("Packet to Node ", 0) == 0 && a != std::string::npos)
        names.push_back(line.substr(a + attached.size()));
    }
    // With two members the co-ordinator must write 4 netmails, and a member 1 although its step
    // runs twice in a cycle.
    const std::size_t want = IsCoordinator(node) ? 2 * std::size(kMemberNames) : 1;
    if (names.size() != want) {
      problems.push_back(NodeAddress(node) + " wrote " + std::to_string(names.size()) + " netmails, not " +
                         std::to_string(want));
    }
    // Covers every netmail in the directory, those of earlier exchanges too. It cannot notice one
    // that was deleted, which is why the logged names are looked up one by one afterwards.
    for (const fs::path& message : Netmails(network, node)) {
      if (!NetmailSent(message)) problems.push_back(message.string() + at + " was left unsent");
    }
    for (const std::string& name : names) {
      const std::optional<fs::path> message = Find(network.Directory(node, "netmail"), name);
      if (!message) {
        problems.push_back(name + " of " + NodeAddress(node) + " is gone from its netmail directory");
      } else if (!NetmailSent(*message)) {
        problems.push_back("crashmail did not export " + name + " of " + NodeAddress(node));
      }
    }
  }

  // The co-ordinator merged each member's packet whole.
  std::vector<std::string> want;
  for (const char* member : kMemberNames) {
    // A member that added nothing still counts: "Added 0 Records to VELDRIS.DAT" is expected for
    // it.
    want.push_back("Added " + std::to_string(addedAt(member)) + " Records to VELDRIS.DAT");
  }
  std::vector<std::string> got;
  for (const std::string& line : marks.NewLines(network, "c")) {
    if (line.rfind("Added ", 0) == 0) got.push_back(line);
  }
  // Sorted on both sides, so the order in which the members' packets were merged does not matter,
  // but the number of lines does.
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  if (got != want) {
    problems.push_back("the co-ordinator logged [" + Joined(got, "|") + "] instead of [" + Joined(want, "|") + "]");
  }

  const std::optional<fs::path> coordinatorTable = Find(network.Directory("c", "veldris"), listdata::kCategoryFileName);
  // Only the first kCategoryTableBytes are compared; what follows the table in the file may differ
  // between nodes.
  const std::string categories =
      coordinatorTable ? support::ReadHostFile(*coordinatorTable).value_or("").substr(0, listdata::kCategoryTableBytes)
                       : "";
  for (const char* member : kMemberNames) {
    const std::vector<std::string> lines = marks.NewLines(network, member);
    const int own = addedAt(member);
    int others = 0;
    for (const char* node : kNodeNames) {
      // One side is made a std::string so that the names are compared; two plain char pointers
      // would be compared by address.
      if (node != std::string(member)) others += addedAt(node);
    }
    // The member's own entries came back from the co-ordinator.
    for (const std::string& line : {"Skipped " + std::to_string(own) + " Duplicate Records",
                                    "Added " + std::to_string(others) + " Records to VELDRIS.DAT"}) {
      // If a added 3 entries, b 2 and c 1, then a must log 3 skipped and 3 added, and b 2 skipped
      // and 4 added. The whole line must match, not just its beginning.
      if (std::find(lines.begin(), lines.end(), line) == lines.end()) {
        problems.push_back(NodeAddress(member) + " did not log " + line + "; it logged: " + Joined(lines, "|"));
      }
    }
    // The category table is the co-ordinator's.
    const std::optional<fs::path> table = Find(network.Directory(member, "veldris"), listdata::kCategoryFileName);
    // An empty co-ordinator table is a problem in itself; otherwise an empty table at the member
    // would pass as equal.
    if (!table || categories.empty() ||
        support::ReadHostFile(*table).value_or("").substr(0, listdata::kCategoryTableBytes) != categories) {
      problems.push_back("VELDRIS.GRP of " + NodeAddress(member) + " is not the co-ordinator's 40 categories");
    }
  }
  // No record file holds a part record, no list a key twice.
  for (const std::string& problem : network.Problems(false)) problems.push_back(problem);
  return problems;
}

}  // namespace tarnwick::network
