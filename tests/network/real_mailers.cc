/*
 * Runs binkd and crashmail as child processes for a three-node network and judges each step by
 * exit status and by what binkd logs. Start has to succeed first: it fills the passwords and ports
 * that the config writer reads, then leaves the co-ordinator's server running. After that, Scan
 * fills a node's outbound and Poll moves files both ways between one member and the co-ordinator.
 * Steps that can fail return an error text, empty on success. The log files are the only view of a
 * session's progress, so the searched texts must match binkd's wording exactly.
 */
#include "network/real_mailers.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include "support/scratch_dir.h"

namespace tarnwick::network {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kStepTimeout(60);    // one scan or poll
constexpr std::chrono::seconds kListenTimeout(15);  // binkd's server to listen
constexpr int kServerTries = 3;

// The first match in PATH order wins, and the two sbin directories are tried last. Empty PATH
// elements are skipped, so the current directory is not searched by accident. The error_code
// overloads make an absent directory count as no match instead of throwing. An empty path means
// not found.
fs::path FindProgram(const std::string& name) {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/usr/local/sbin";
  std::istringstream directories(path);
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (directory.empty()) continue;
    const fs::path candidate = fs::path(directory) / name;
    std::error_code error;
    if (fs::is_regular_file(candidate, error) &&
        (fs::status(candidate, error).permissions() & fs::perms::owner_exec) != fs::perms::none) {
      return candidate;
    }
  }
  return {};
}

// Gives 24 hex digits, so the password has no blank or quote that could split it as a word in a
// config file.
std::string RandomPassword() {
  std::random_device random;
  std::string text;
  for (int i = 0; i < 24; ++i) text += "0123456789abcdef"[random() % 16];
  return text;
}

// Counts matches that do not overlap. The part must not be empty, or the search would never
// advance.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The process id binkd logs a line with: "+ 02 Jan 21:35:35 [23873] done ...".
std::string LoggedProcess(const std::string& text, std::size_t lineAt) {
  // Steps back from the match to the newline before it, or to the start of the text on the first
  // line, then takes the first bracket pair from there. For the line shown above the result is
  // "23873". A bracket that closes after lineAt belongs to later text and gives an empty result.
  const std::size_t start = text.rfind('\n', lineAt);
  const std::size_t open = text.find('[', start == std::string::npos ? 0 : start);
  const std::size_t close = text.find(']', open);
  if (open == std::string::npos || close == std::string::npos || close > lineAt) return {};
  return text.substr(open + 1, close - open - 1);
}

std::string Tail(const std::string& text, int lines) {
  std::size_t at = text.size();
  // Goes back over one newline more than the lines wanted, because the last line normally ends in
  // one. With "a\nb\nc\n" and 2 lines it stops at the newline after "a" and returns "b\nc\n". Text
  // with fewer lines is returned whole.
  for (int n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
  std::string tail = at == std::string::npos ? text : text.substr(at + 1);
  tail.erase(std::remove(tail.begin(), tail.end(), '\r'), tail.end());
  return tail;
}

}  // namespace

std::string MailerPrograms::Missing() const {
  std::string missing;
  if (binkd.empty()) missing = "binkd";
  // The names are joined by a blank because the same string serves as the package list of the
  // apt-get command below.
  if (crashmail.empty()) missing += std::string(missing.empty() ? "" : " ") + "crashmail";
  if (missing.empty()) return {};
  return "the network test needs " + missing +
         ", which is not installed. Install it with: " + "sudo apt-get update && sudo apt-get install -y " + missing +
         " (scripts/test.sh installs it itself when run as root)";
}

MailerPrograms FindMailers() { return {FindProgram("binkd"), FindProgram("crashmail")}; }

fs::path MailerConfigScript() { return fs::path(TARNWICK_SOURCE_DIR) / "scripts" / "mailer_configs.sh"; }

RealMailers::RealMailers(const reliability::Network& network, MailerPrograms programs)
    : network_(network), programs_(std::move(programs)) {}

fs::path RealMailers::BinkdConf(const std::string& node) const { return network_.NodeDirectory(node) / "binkd.conf"; }

fs::path RealMailers::CrashmailPrefs(const std::string& node) const {
  return network_.NodeDirectory(node) / "crashmail.prefs";
}

std::string RealMailers::Uplink() { return reliability::NodeAddress("c") + "@" + kDomain; }

// The script's standard output becomes the config file. Ports and passwords must be filled for
// every node beforehand, since at() throws on a missing key. The first script that fails ends the
// work, leaving the files already written.
std::string RealMailers::WriteConfigs() const {
  for (const char* node : reliability::kNodeNames) {
    const fs::path base = network_.NodeDirectory(node);
    std::vector<std::string> binkd = {"--binkd", std::to_string(reliability::NodeNumber(node)), base.string(),
                                      std::to_string(ports_.at(node))};
    std::vector<std::string> crashmail = {"--crashmail", std::to_string(reliability::NodeNumber(node)), base.string()};
    for (const char* member : reliability::kMemberNames) {
      const std::string other = reliability::IsCoordinator(node) ? member : "c";
      // The co-ordinator gets one link per member, while a member gets a single link, to "c". The
      // password is looked up by the member's name on both sides, so the two ends of a link agree.
      if (!reliability::IsCoordinator(node) && member != std::string(node)) continue;
      binkd.insert(binkd.end(), {std::to_string(reliability::NodeNumber(other)), std::to_string(ports_.at(other)),
                                 passwords_.at(member)});
      crashmail.push_back(std::to_string(reliability::NodeNumber(other)));
    }
    for (const auto& [args, file] : {std::pair{binkd, BinkdConf(node)}, std::pair{crashmail, CrashmailPrefs(node)}}) {
      const support::ProcessResult r = support::RunProcess(MailerConfigScript(), args, {});
      if (r.exitStatus != 0) return MailerConfigScript().string() + " " + args[0] + ": " + support::DescribeOutcome(r);
      support::WriteHostFile(file, r.out);
    }
    fs::permissions(BinkdConf(node), fs::perms::owner_read | fs::perms::owner_write);
  }
  return {};
}

std::string RealMailers::StartServer() {
  const fs::path base = network_.NodeDirectory("c");
  support::ProcessOptions options;
  options.workingDirectory = base;
  // The .out name matters: DescribeNetwork collects files with that ending, so what the server
  // printed shows up after a failed test.
  server_.Start(programs_.binkd, {"-s", BinkdConf("c").string()}, options, base / "log" / "binkd-server.out");
  const std::string listening = "listen on 127.0.0.1:" + std::to_string(ports_.at("c"));
  const auto deadline = std::chrono::steady_clock::now() + kListenTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (support::ReadHostFile(base / "log" / "binkd.log").value_or("").find(listening) != std::string::npos) {
      return {};
    }
    // A server that has exited will never log the line, so the wait ends here instead of running
    // to the deadline. The log is read first, so the listening line counts even if the process
    // ends just after it.
    if (!server_.Running()) return "binkd -s ended with " + support::DescribeOutcome(server_.result());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Ends the silent server before Start makes another attempt with the same server_ object.
  server_.Stop();
  return "binkd -s did not " + listening + " within " + std::to_string(kListenTimeout.count()) + " s";
}

std::string RealMailers::Start() {
  for (const char* node : reliability::kNodeNames) {
    for (const char* sub : kMailerDirectories) fs::create_directories(network_.NodeDirectory(node) / sub);
  }
  // Passwords are drawn once and stay the same over all tries; only the ports change.
  for (const char* member : reliability::kMemberNames) passwords_[member] = RandomPassword();
  std::string errors;
  for (int attempt = 1; attempt <= kServerTries; ++attempt) {
    // Another program may take a free port before binkd binds it: then the
    // server ends at once, and new ports are tried.
    for (const char* node : reliability::kNodeNames) ports_[node] = support::FreeLoopbackPort();
    // Every node's files are written again on each try, because the members' configs carry the
    // co-ordinator's port too. A script failure is returned at once, as new ports would not cure
    // it.
    std::string error = WriteConfigs();
    if (!error.empty()) return error;
    error = StartServer();
    if (error.empty()) return {};
    errors += "try " + std::to_string(attempt) + ": " + error + "\n";
  }
  return "the co-ordinator's binkd did not come to listen:\n" + errors;
}

// Success means only that crashmail exited with 0. Whether anything was exported shows in Waiting.
std::string RealMailers::Scan(const std::string& node) const {
  support::ProcessOptions options;
  options.workingDirectory = network_.NodeDirectory(node);
  options.timeout = kStepTimeout;
  options.ownProcessGroup = true;
  const support::ProcessResult r =
      support::RunProcess(programs_.crashmail, {"SETTINGS", CrashmailPrefs(node).string(), "SCAN"}, options);
  if (r.exitStatus == 0) return {};
  return "crashmail SCAN at " + reliability::NodeAddress(node) + ": " + support::DescribeOutcome(r);
}

std::string RealMailers::Poll(const std::string& member) const {
  const fs::path log = network_.NodeDirectory(member) / "log" / "binkd.log";
  const std::string done = "done (to " + Uplink() + ", OK";
  // The log keeps the lines of earlier sessions, so finding the text proves nothing by itself. If
  // it held 2 such lines before the call, there must be at least 3 afterwards.
  const std::size_t before = Count(support::ReadHostFile(log).value_or(""), done);
  // This count must be taken before the call starts. Taken later, it could already include the new
  // session, and AwaitServerSession would wait for one more until it timed out.
  const std::size_t serverBefore =
      Count(support::ReadHostFile(network_.NodeDirectory("c") / "log" / "binkd.log").value_or(""), ServerDone(member));
  support::ProcessOptions options;
  options.workingDirectory = network_.NodeDirectory(member);
  options.timeout = kStepTimeout;
  options.ownProcessGroup = true;
  const support::ProcessResult r =
      support::RunProcess(programs_.binkd, {"-p", "-P", Uplink(), BinkdConf(member).string()}, options);
  const std::string call = "binkd poll from " + reliability::NodeAddress(member) + " to " + Uplink();
  if (r.exitStatus != 0) return call + ": " + support::DescribeOutcome(r);
  if (Count(support::ReadHostFile(log).value_or(""), done) <= before) {
    return call + ": the session did not complete; " + support::DescribeOutcome(r);
  }
  return AwaitServerSession(member, serverBefore);
}

// The poll ends when the member's side logs its "done"; the co-ordinator's
// session process may still be removing what it sent from its outbound.
// Its parent logs "rc(PID)=" once that process has exited.
std::string RealMailers::AwaitServerSession(const std::string& member, std::size_t before) const {
  const fs::path log = network_.NodeDirectory("c") / "log" / "binkd.log";
  const std::string done = ServerDone(member);
  const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = support::ReadHostFile(log).value_or("");
    if (Count(text, done) > before) {
      const std::string pid = LoggedProcess(text, text.rfind(done));
      // The search starts at the newest "done" line, so an exit logged earlier for a reused
      // process id is not taken for this one. If the exit line is not there yet, the loop reads
      // the log again.
      if (!pid.empty() && text.find("] rc(" + pid + ")=", text.rfind(done)) != std::string::npos) return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "the co-ordinator's binkd session with " + reliability::NodeAddress(member) + " did not end within " +
         std::to_string(kStepTimeout.count()) + " s";
}

// Poll and AwaitServerSession both count this text, so their numbers can be compared. The member's
// own log says "to" where this one says "from", and the closing "OK" leaves out sessions that
// ended otherwise.
std::string RealMailers::ServerDone(const std::string& member) {
  return "done (from " + reliability::NodeAddress(member) + "@" + kDomain + ", OK";
}

// All scans come before the first poll because each member calls once: what the co-ordinator
// exported after a member's call would stay behind. The first error stops the delivery, and the
// nodes after it are not served. The argument is unused; the network given to the constructor is
// the one served.
std::string RealMailers::Deliver(const reliability::Network&) {
  for (const char* node : reliability::kNodeNames) {
    std::string error = Scan(node);
    if (!error.empty()) return error;
  }
  for (const char* member : reliability::kMemberNames) {
    std::string error = Poll(member);
    if (!error.empty()) return error;
  }
  return {};
}

std::vector<std::string> RealMailers::Waiting(const std::string& node) const {
  std::vector<std::string> waiting;
  const fs::path outbound = network_.NodeDirectory(node) / "outbound";
  std::error_code error;
  // An outbound that cannot be opened sets the error and yields an empty list, the same result as
  // an outbound with nothing in it.
  for (auto e = fs::recursive_directory_iterator(outbound, error); !error && e != fs::recursive_directory_iterator();
       e.increment(error)) {
    const std::string extension = e->path().extension().string();
    if (!e->is_regular_file() || extension == ".bsy" || extension == ".try" || extension == ".hld") continue;
    waiting.push_back(fs::relative(e->path(), outbound).string());
  }
  // Directory order is unspecified, so sorting keeps the result stable.
  std::sort(waiting.begin(), waiting.end());
  return waiting;
}

std::string DescribeNetwork(const fs::path& root) {
  std::vector<fs::path> logs;
  std::vector<std::string> files;
  std::error_code error;
  for (auto e = fs::recursive_directory_iterator(root, error); !error && e != fs::recursive_directory_iterator();
       e.increment(error)) {
    if (!e->is_regular_file()) continue;
    const std::string relative = fs::relative(e->path(), root).string();
    // Files under a crashmail directory are left out of the name list only; a log found there is
    // still printed.
    if (relative.find("/crashmail/") == std::string::npos) files.push_back(relative);
    std::string lower = e->path().filename().string();
    // Lower-casing makes a name such as X.LOG count as a log too. The unsigned char parameter
    // keeps bytes above 127 from reaching tolower as negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.ends_with(".log") || lower.ends_with(".out")) logs.push_back(e->path());
  }
  std::sort(logs.begin(), logs.end());
  std::sort(files.begin(), files.end());
  std::string text = "---- logs in " + root.string() + " ----\n";
  for (const fs::path& log : logs) {
    text += "==== " + log.string() + "\n" + Tail(support::ReadHostFile(log).value_or(""), 80);
    if (!text.ends_with("\n")) text += "\n";
  }
  text += "---- files ----\n";
  for (const std::string& f : files) text += f + "\n";
  return text;
}

}  // namespace tarnwick::network
