// The demo of scripts/demo.sh: the network test's three boards exchange once
// over binkd and crashmail on loopback, and it is shown as it happens. Every
// node's set-up is checked with tarnwickctl, each mailer setting is broken
// once to see it named, one entry is followed from board to board with
// tarnwickctl show, and what each board logged, sent and received is
// printed. The network stays in the directory given, to look inside.
//
//   tarnwick_network_demo <directory>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "listdata/category_table.h"
#include "listdata/list_entry.h"
#include "network/mailer_network.h"
#include "network/real_mailers.h"
#include "platform/record_bytes.h"
#include "run/activity_log.h"
#include "support/scratch_dir.h"

namespace tarnwick::network {
namespace {

namespace fs = std::filesystem;
using reliability::CycleStep;
using reliability::kMemberNames;
using reliability::kNodeNames;
using reliability::Network;
using reliability::NodeAddress;

// The demo follows this entry from the member a to the member b.
constexpr char kTracedKey[] = "TRACED-ENTRY-FROM-1-100-2";
// A directory this demo made, which it may empty for a new run.
constexpr char kMarker[] = ".tarnwick-network";
// The whole path of a packet must fit the 72-byte netmail subject.
constexpr std::size_t kLongestRoot = 32;

// Lets a failed step leave any depth of the demo with a message; main catches it as std::exception
// together with filesystem errors and prints what() after "FAIL:".
class DemoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Network and mailer steps report by a text that is empty on success. This turns such a text into
// an exception, so a row of steps ends at the first one that fails.
void Check(const std::string& error) {
  if (!error.empty()) throw DemoError(error);
}

// The directory the network goes into: a new one, or one this demo made.
fs::path PrepareRoot(const std::string& given) {
  // Tested before anything on disk is touched, so a refused argument leaves the directory as it
  // was.
  if (given.find_first_of(" ,") != std::string::npos) {
    throw DemoError("the scratch directory must hold no blanks or commas: " + given);
  }
  // Resolved against the current directory now, because the length test needs the full path and
  // the nodes' programs run in other working directories. lexically_normal works on the text
  // alone, so the directory need not exist yet.
  fs::path root = fs::absolute(given).lexically_normal();
  // A root of 32 characters passes, one of 33 is refused. That leaves 40 of the subject's 72 bytes
  // for the node directory, its subdirectory and the packet name.
  if (root.string().size() > kLongestRoot) {
    throw DemoError("the scratch directory path is too long for a 72-byte subject: " + given);
  }
  if (fs::exists(root)) {
    // The marker is the licence to delete. Without it an empty directory is accepted and any other
    // is refused, so files that did not come from a demo run are kept.
    if (fs::exists(root / kMarker)) {
      for (const auto& e : fs::directory_iterator(root)) {
        // The marker stays while the rest goes, so an emptying that is interrupted still leaves a
        // directory that the next run recognises.
        if (e.path().filename() != kMarker) fs::remove_all(e.path());
      }
    } else if (!fs::is_empty(root)) {
      throw DemoError(root.string() + " exists and is not a network made by this demo; choose another directory");
    }
  }
  fs::create_directories(root);
  // Written before any node directory is made, so that a run that fails later can be repeated in
  // the same place.
  support::WriteHostFile(root / kMarker, "");
  return root;
}

// The most recently written file of a directory whose name starts with
// `prefix` (ignoring case).
std::optional<fs::path> Newest(const fs::path& directory, const std::string& prefix) {
  std::optional<fs::path> newest;
  std::error_code error;
  // With the error_code form a directory that cannot be opened gives an empty range, so the result
  // is then no file instead of an exception.
  for (const auto& e : fs::directory_iterator(directory, error)) {
    // Only the file name is raised to upper case, so `prefix` must be given in upper case; one in
    // small letters would match nothing.
    if (!e.is_regular_file() || platform::UpperAz(e.path().filename().string()).rfind(prefix, 0) != 0) continue;
    // On equal times the file met later replaces the earlier one, and directory order is
    // unspecified.
    if (!newest || fs::last_write_time(e.path()) >= fs::last_write_time(*newest)) newest = e.path();
  }
  return newest;
}

// One run of the demo. Run does the setup and the checks and calls Exchange for the traced way of
// one entry; the Show methods only print, except ShowNetwork, which also fails the run when a
// member is missing from the ledger's report.
class Demo {
 public:
  explicit Demo(const fs::path& root) : network_(root, Network::kExisting), mailers_(network_, FindMailers()) {}

  // Returns only when every check has passed; any failure leaves it as an exception.
  void Run();

 private:
  const fs::path& root() const { return network_.root(); }

  // The traced entry's line of tarnwickctl show on a file, cut before its
  // other fields.
  void ShowTraced(const std::optional<fs::path>& file, const std::string& node) const {
    // A missing file is printed, not thrown: this method only displays, and ExchangeProblems
    // judges the outcome later.
    if (!file) {
      std::cout << "     (no file)\n";
      return;
    }
    // Stands when no line carries the key. The exit status of show is not looked at, so a show
    // that failed ends here too.
    std::string shown = "(the entry is not in it)";
    for (const std::string& line : support::OutputLines(RunCtl(network_, node, {"show", file->string()}).out)) {
      // The quotes on both sides make this a match of the whole key, so a longer key that contains
      // the traced one is passed over.
      if (line.find(std::string("key \"") + kTracedKey + "\"") == std::string::npos) continue;
      // When the line has no textA field, find gives npos and substr keeps the whole line.
      shown = line.substr(0, line.find(" textA "));
      break;
    }
    std::cout << "     $ tarnwickctl show " << file->string() << "\n     " << shown << "\n";
  }

  // The netmail that names a packet, shown by its header line.
  void ShowNetmailOf(const std::string& node, const std::optional<fs::path>& packet) const {
    for (const fs::path& message : Netmails(network_, node)) {
      const std::vector<std::string> lines =
          support::OutputLines(RunCtl(network_, node, {"show", message.string()}).out);
      // The subject holds the packet's full path, so it is compared with the path in quotes and
      // not with the file name. Without a packet no message can match, and the line after the loop
      // is printed.
      if (packet && !lines.empty() && lines.front().find("subject \"" + packet->string() + "\"") != std::string::npos) {
        std::cout << "     $ tarnwickctl show " << message.string() << "\n     " << lines.front() << "\n";
        return;
      }
    }
    std::cout << "     (no netmail names " << (packet ? packet->string() : std::string("the packet")) << ")\n";
  }

  void RunAt(const std::string& node, const std::string& command) const {
    Check(network_.RunStep(CycleStep{node, command}));
  }

  void CheckEveryNode() const;
  void Exchange() const;
  void ShowNetwork() const;
  void Report(const std::string& node) const;

  // Must stay declared before mailers_, which is constructed from it: members are initialised in
  // the order of declaration and destroyed in the reverse one.
  Network network_;
  RealMailers mailers_;
  // Log sizes from just before the exchange. Exchange and ExchangeProblems read each log from
  // there on.
  LogMarks marks_;
};

// Tries the checker both ways: sound settings must pass, and each broken one must be named.
// Problems are gathered and printed before the throw, so one run shows them all.
void Demo::CheckEveryNode() const {
  std::cout << "== tarnwickctl check on every node, with its binkd.conf and crashmail.prefs\n";
  std::vector<std::string> said;
  std::vector<std::string> problems = CheckNodes(network_, mailers_, &said);
  for (const std::string& line : said) std::cout << "   " << line << "\n";
  const std::vector<BrokenSetting> broken = BrokenSettings(network_);
  for (const BrokenSetting& setting : broken) {
    for (const std::string& p : CheckBrokenSetting(network_, mailers_, setting)) problems.push_back(p);
  }
  for (const std::string& p : problems) std::cout << "FAIL: " << p << "\n";
  if (!problems.empty()) throw DemoError("tarnwickctl check did not find what it should");
  std::cout << "   " << broken.size() << " mailer settings broken one at a time, each named by tarnwickctl check\n";
}

// One exchange, in the order of a network's mailer events, told step by step.
void Demo::Exchange() const {
  const fs::path a = network_.NodeDirectory("a");
  // Both members pack before c merges, although only the entry of a is traced, because every list
  // must hold the entries of b at the end too.
  RunAt("a", "-IBBSOUT");
  RunAt("b", "-IBBSOUT");
  // Kept in a variable so that the netmail for the same path can be shown before and after the
  // scan.
  std::optional<fs::path> traced = Newest(a / "data", "VRI00002");
  std::cout << "  2. " << NodeAddress("a")
            << " tarnwick -IBBSOUT packs it into a packet and announces it in a netmail:\n";
  ShowTraced(traced, "a");
  ShowNetmailOf("a", traced);
  for (const char* member : kMemberNames) Check(mailers_.Scan(member));
  std::cout << "  3. crashmail SCAN exports the netmail (now sent) and queues the packet for binkd:\n";
  ShowNetmailOf("a", traced);
  for (const char* member : kMemberNames) Check(mailers_.Poll(member));
  std::cout << "  4. binkd carries the packet into the secure inbound of " << NodeAddress("c") << ":\n";
  ShowTraced(Newest(network_.Directory("c", "inbound"), "VRI00002"), "c");
  // Run after both polls, so that one merge takes in the packets of both members.
  RunAt("c", "-IBBSIN");
  std::cout << "  5. " << NodeAddress("c")
            << " tarnwick -IBBSIN merges it into its list (and its VELDRIS.IBT, to pass on):\n";
  ShowTraced(support::FindIgnoringCase(network_.Directory("c", "veldris"), listdata::kListFileName), "c");
  // Has to follow the merge: a packet made earlier would go to b without the traced entry.
  RunAt("c", "-IBBSOUT");
  traced = Newest(network_.Directory("c", "data"), "VRO00003");
  std::cout << "  6. " << NodeAddress("c") << " tarnwick -IBBSOUT packs it for every other node, here "
            << NodeAddress("b") << ":\n";
  ShowTraced(traced, "c");
  ShowNetmailOf("c", traced);
  Check(mailers_.Scan("c"));
  // Each member fetches and merges in one turn. The inbound of b is therefore shown between its
  // poll and its -IBBSIN, since a merged packet does not stay there.
  for (const char* member : kMemberNames) {
    Check(mailers_.Poll(member));
    // Made a std::string because `member` is a plain pointer, and == against a literal would
    // compare addresses.
    if (member == std::string("b")) {
      std::cout << "  7. crashmail SCAN and binkd bring it into the inbound of " << NodeAddress("b") << ":\n";
      ShowTraced(Newest(network_.Directory("b", "inbound"), "VRO00003"), "b");
    }
    RunAt(member, "-IBBSIN");
  }
  std::cout << "  8. " << NodeAddress("b") << " tarnwick -IBBSIN merges it into its list:\n";
  ShowTraced(support::FindIgnoringCase(network_.Directory("b", "veldris"), listdata::kListFileName), "b");
  std::string skipped;
  // The last line beginning with "Skipped " is kept. With 3 entries added at a, it should read
  // "Skipped 3 Duplicate Records"; if there is none the text stays empty, and ExchangeProblems
  // reports the missing line.
  for (const std::string& line : marks_.NewLines(network_, "a")) {
    if (line.rfind("Skipped ", 0) == 0) skipped = line;
  }
  std::cout << "  9. and back at " << NodeAddress("a")
            << ", where -IBBSIN ran before, it came as a duplicate of its own: " << skipped << "\n";
}

// What the co-ordinator's ledger says of its network after the exchange:
// the report, the page and the metrics a monitoring system reads.
void Demo::ShowNetwork() const {
  const fs::path page = root() / "network.html";
  const fs::path metrics = network_.Directory("c", "log") / "tarnwick.prom";
  std::cout << "\n== tarnwickctl network at " << NodeAddress("c") << ", from its ledger TARNWICK.LDG\n";
  const support::ProcessResult shown =
      RunCtl(network_, "c", {"network", "--html", page.string(), "--metrics", metrics.string()});
  if (shown.exitStatus != 0) throw DemoError("tarnwickctl network at " + NodeAddress("c") + ": " + shown.err);
  int heard = 0;
  for (const std::string& line : support::OutputLines(shown.out)) {
    std::cout << "   " << line << "\n";
    for (const char* member : kMemberNames) {
      // Each member's line: a packet received from it just now, so not silent.
      if (line.rfind(NodeAddress(member) + " ", 0) == 0 && line.find("SILENT") == std::string::npos) ++heard;
    }
  }
  // A member that is silent or absent leaves the count short of 2 and ends the demo.
  if (heard != 2) throw DemoError("tarnwickctl network does not show both members' last packets");
  std::cout << "   the page: " << page.string() << " (open it in a browser)\n"
            << "   the metrics, as node_exporter's textfile collector reads them: " << metrics.string() << "\n";
}

void Demo::Report(const std::string& node) const {
  const fs::path dir = network_.NodeDirectory(node);
  std::cout << "\n== " << NodeAddress(node) << ", " << (reliability::IsCoordinator(node) ? "co-ordinator" : "member")
            << ": " << dir.string() << "\n";
  std::cout << "   list      " << network_.Directory(node, "veldris").string()
            << "   (VELDRIS.DAT: " << network_.ListKeys(node).size() << " entries)\n";
  std::cout << "   module    " << dir.string() << "\n";
  // Pads the names to a column of 10: data gets 6 blanks, outbound 2. A name longer than 10 would
  // make the unsigned subtraction wrap round to a huge count.
  for (const char* sub : {"data", "netmail", "inbound", "outbound", "log"}) {
    std::cout << "   " << sub << std::string(10 - std::string(sub).size(), ' ') << (dir / sub).string() << "\n";
  }
  std::cout << "   mailers   " << mailers_.BinkdConf(node).string() << "  " << mailers_.CrashmailPrefs(node).string()
            << "\n   TARNWICK.LOG:\n";
  if (const auto log = support::FindIgnoringCase(network_.Directory(node, "log"), run::kLogFileName)) {
    for (const std::string& line : support::OutputLines(support::ReadHostFile(*log).value_or(""))) {
      // The same test for a message line as in LogMarks::NewLines, but over the whole log, so
      // lines from before the mark appear as well.
      if (!line.empty() && line[0] == '>') std::cout << "     " << line << "\n";
    }
  }
  std::cout << "   binkd sent and received:\n";
  // "+ 23 Dec 20:11:09 [29485] sent: ..." shown from its time on.
  const std::regex stamp(R"(^. [0-9]+ [A-Za-z]+ ([0-9:]+) \[[0-9]+\] )");
  // A node without a binkd.log gives an empty text, and nothing follows the heading.
  for (const std::string& line : support::OutputLines(support::ReadHostFile(dir / "log" / "binkd.log").value_or(""))) {
    if (line.find("sent: ") == std::string::npos && line.find("rcvd: ") == std::string::npos) continue;
    // The example above becomes "20:11:09 sent: ...". A line that does not fit the pattern is
    // printed unchanged.
    std::cout << "     " << std::regex_replace(line, stamp, "$1 ") << "\n";
  }
}

void Demo::Run() {
  // Asked first, so that a machine without the mailer programs fails before any node is laid out.
  if (const std::string missing = mailers_.programs().Missing(); !missing.empty()) throw DemoError(missing);
  // Comes before ConfigureNodes, which runs the setup inside these directories and expects c to
  // find its VELDNODE.LST there.
  MakeUnconfiguredNodes(root());
  const std::vector<std::string> setup = ConfigureNodes(network_);
  for (const std::string& p : setup) std::cout << "FAIL: " << p << "\n";
  if (!setup.empty()) throw DemoError("the setup did not configure every node");
  Check(mailers_.Start());
  network_.UseMailer(&mailers_);
  std::cout << "TARNWICK demo: co-ordinator " << NodeAddress("c") << ", members " << NodeAddress("a") << " and "
            << NodeAddress("b") << ", on loopback\n"
            << "   every board's files are under " << root().string()
            << ": c/, a/, b/ (the module directory, with veldris, data, netmail, inbound and log in it)\n\n";
  CheckEveryNode();

  std::cout << "\n   the list doors add entries: 1 at " << NodeAddress("c") << ", 3 at " << NodeAddress("a")
            << ", 2 at " << NodeAddress("b") << "\n";
  std::set<std::string> keys;
  AddDoorEntries(network_, "c", "DEMO", 1, keys);
  // Two door entries and the traced one added below make the 3 announced for a. The same counts
  // stand in the call of ExchangeProblems and in the closing line, 1 + 3 + 2 = 6, and must change
  // together.
  AddDoorEntries(network_, "a", "DEMO", 2, keys);
  AddDoorEntries(network_, "b", "DEMO", 2, keys);
  const support::ProcessResult added = RunCtl(
      network_, "a",
      {"add-entry", "--key", kTracedKey, "--field", "textA=Board A", "--field", "textD=Sysop of " + NodeAddress("a")});
  if (added.exitStatus != 0)
    throw DemoError("tarnwickctl add-entry at " + NodeAddress("a") + ": " + added.out + added.err);
  keys.insert(kTracedKey);
  // Belongs after the last added entry and before Exchange: a later mark would hide lines that
  // ExchangeProblems counts.
  marks_.Mark(network_);
  std::cout << "\n== one entry's way from board to board\n"
            << "  1. at " << NodeAddress("a")
            << " the list door (here tarnwickctl add-entry) appends it to VELDRIS.DAT and VELDRIS.IBT:\n";
  for (const std::string& line : support::OutputLines(added.out)) std::cout << "     " << line << "\n";
  ShowTraced(support::FindIgnoringCase(network_.Directory("a", "veldris"), listdata::kQueueFileName), "a");
  Exchange();

  const std::vector<std::string> problems =
      ExchangeProblems(network_, mailers_, marks_, {{"c", 1}, {"a", 3}, {"b", 2}}, keys);
  // Printed but not yet thrown, so that the reports of all nodes still appear for a failed
  // exchange; the throw comes at the very end.
  for (const std::string& p : problems) std::cout << "FAIL: " << p << "\n";
  mailers_.StopServer();
  for (const char* node : kNodeNames) Report(node);
  ShowNetwork();
  std::cout << "\n";
  if (problems.empty()) std::cout << "Every board now lists all 6 entries and the co-ordinator's category table.\n";
  std::cout << "Everything stays in " << root().string() << ": look inside (cd " << (root() / "a").string() << " && "
            << CtlBinary().string() << " status), or run this again.\n";
  if (!problems.empty()) throw DemoError("the exchange did not end as it should");
}

}  // namespace
}  // namespace tarnwick::network

// Exit status 0 means that every check passed, 1 that something failed, 2 that the argument count
// was wrong.
int main(int argc, char** argv) {
  using tarnwick::network::DemoError;
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <directory>\n";
    return 2;
  }
  // Declared outside the try block for the handler's sake. It stays empty when PrepareRoot refuses
  // the argument, and then no network is described.
  std::filesystem::path root;
  try {
    root = tarnwick::network::PrepareRoot(argv[1]);
    // Local to the try block, so the mailers are already destroyed when the handler describes what
    // is left on disk.
    tarnwick::network::Demo demo(root);
    demo.Run();
  } catch (const std::exception& e) {
    std::cerr << "FAIL: " << e.what() << "\n";
    if (!root.empty()) {
      std::cerr << tarnwick::network::DescribeNetwork(root) << "the network stays in " << root.string() << "\n";
    }
    return 1;
  }
  return 0;
}
