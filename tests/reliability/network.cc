/*
 * Builds a three-node exchange network as plain directories, drives one exchange cycle over it and
 * judges the files left behind. The table in Nodes() decides which directories exist, what each
 * list starts with and which keys must arrive, so seeding and checking cannot drift apart. A cycle
 * alternates runs of the real program in a node's directory with deliveries that move packets from
 * the sender's disk to the receiver's inbound directory. Steps hand back an error text, empty on
 * success, while the checks hand back a list of problems. Because the checks read the directories
 * afresh, a copied tree can stand for an earlier moment and be compared with a later one.
 */
#include "reliability/network.h"

#include <chrono>

#include <thread>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "config/config_record.h"
#include "config/node_list.h"
#include "exchange/ledger.h"
#include "listdata/category_table.h"
#include "reliability/faulty_run.h"
#include "support/node_world.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"
#include "transport/netmail_writer.h"

namespace tarnwick::reliability {
namespace {

namespace fs = std::filesystem;

// The constructor and InitialKeys both count from 1 to this number, so each list starts with
// COMMON 1 to COMMON 5 and the checks expect exactly those.
constexpr int kCommonEntries = 5;

// The name is at once the directory below the root and the node name used in cycle steps. The new
// keys go both into the node's list and into its outgoing queue, spelled as given here; folding
// happens only when keys are compared.
struct NodeSetup {
  const char* name;
  std::int16_t node;
  bool coordinator;
  std::vector<std::string> newKeys;
};

// The seven distinct new keys are C1, C2, A1, A2, A3, B1 and X. Two nodes bring X in different
// spellings, so a finished cycle must merge them into one record per list; a second one is
// reported by Problems.
const std::vector<NodeSetup>& Nodes() {
  static const std::vector<NodeSetup> nodes = {
      {"c", support::kCoordinatorNode, true, {"C1", "C2"}},
      {"a", support::kHostMemberNode, false, {"A1", "A2", "A3", "X"}},
      {"b", support::kHostOtherMemberNode, false, {"B1", "x "}},  // the same key as a's X
  };
  return nodes;
}

// Entries stand in the order of Nodes(), and the board names differ per node ("Board c", "Board
// a", "Board b").
std::string NodeTable() {
  std::vector<config::NodeEntry> entries;
  for (const NodeSetup& n : Nodes()) {
    config::NodeEntry entry = support::WorldNode(n.node);
    platform::SetText(entry.bbsName, std::string("Board ") + n.name);
    entries.push_back(entry);
  }
  return support::NodeTable(entries);
}

// Images are joined with nothing between them, so the size stays a multiple of the record size,
// which is what Problems tests later.
std::string Records(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& key : keys) out += EntryBytes(key);
  return out;
}

// A file that yields no value reads as an empty string, so callers see a missing file and an empty
// one alike.
std::string ReadBytes(const fs::path& path) { return support::ReadHostFile(path).value_or(""); }

// Drops trailing blanks and raises only a to z, leaving other bytes alone: "x " becomes "X". File
// names and extensions go through it too, which makes those comparisons independent of case.
std::string UpperKey(std::string key) {
  while (!key.empty() && key.back() == ' ') key.pop_back();
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// Problems looks these keys up among keys folded by UpperKey, so both must fold in the same way or
// present entries would be reported as lacking.
std::vector<std::string> KeysOf(const std::string& bytes) { return support::ComparedKeysOf(bytes); }

// Names match in any case, and the VRO and VRI tests apply to the start of the name only. VRG
// packets are left out on purpose: they hold category records of another size, and reading them as
// entries would give false keys and false part records.
bool IsEntryFileName(const std::string& hostName) {
  const std::string upper = UpperKey(hostName);
  if (upper == "VELDRIS.DAT" || upper == "VELDRIS.IBT" || upper == "TARNWICK.TMP" || upper == "TARNWICK.IBT" ||
      upper == "TARNWICK.IBN") {
    return true;
  }
  return upper.rfind("VRO", 0) == 0 || upper.rfind("VRI", 0) == 0;
}

// The files of list entries of one node: its module, list, data and inbound
// directories.
std::vector<fs::path> EntryFiles(const fs::path& nodeDirectory) {
  std::vector<fs::path> files;
  // The empty name stands for the node directory itself. The search does not descend further, and
  // a directory that does not exist is passed over.
  for (const char* sub : {"", "veldris", "data", "inbound"}) {
    const fs::path directory = nodeDirectory / sub;
    if (!fs::is_directory(directory)) continue;
    for (const auto& e : fs::directory_iterator(directory)) {
      if (e.is_regular_file() && IsEntryFileName(e.path().filename().string())) files.push_back(e.path());
    }
  }
  // Directory iteration has no fixed order; sorting keeps the order of reported problems stable
  // between runs.
  std::sort(files.begin(), files.end());
  return files;
}

// The destination node of a netmail body's INTL line ("\1INTL 1:100/3 1:100/1").
int IntlDestination(const std::string& body) {
  // The first slash after the tag belongs to the destination address, which comes before the
  // origin. For "1:100/3 1:100/1" the number is read from "3 1:100/1" and stops at the blank,
  // giving 3. Without a tag or a slash the result is -1, which matches no node.
  const std::size_t at = body.find("\1INTL ");
  if (at == std::string::npos) return -1;
  const std::size_t slash = body.find('/', at);
  if (slash == std::string::npos) return -1;
  return std::atoi(body.c_str() + slash + 1);
}

// An unknown number gives an empty name, which Deliver turns into an error.
std::string NodeNameOf(int node) {
  for (const NodeSetup& n : Nodes()) {
    if (n.node == node) return n.name;
  }
  return {};
}

}  // namespace

std::string EntryBytes(const std::string& key) { return support::EntryBytes(support::MakeEntry(key)); }

// An empty node name marks a delivery. Positions matter: the fault tests pick their runs by index
// (0, 3, 4 and 6), and RunCycleFrom resumes by index, so inserting or moving a step shifts both.
// The order is also the data flow: members send, the co-ordinator merges and sends, members take
// in.
const std::vector<CycleStep>& ExchangeCycle() {
  static const std::vector<CycleStep> cycle = {
      {"a", "-IBBSOUT"}, {"b", "-IBBSOUT"}, {"", ""},         {"c", "-IBBSIN"},
      {"c", "-IBBSOUT"}, {"", ""},          {"a", "-IBBSIN"}, {"b", "-IBBSIN"},
  };
  return cycle;
}

// An unknown name gives 0 rather than an error, and NodeAddress would build an address from that
// 0.
std::int16_t NodeNumber(const std::string& node) {
  for (const NodeSetup& n : Nodes()) {
    if (node == n.name) return n.node;
  }
  return 0;
}

std::string NodeAddress(const std::string& node) { return support::WorldAddress(NodeNumber(node)); }

bool IsCoordinator(const std::string& node) {
  for (const NodeSetup& n : Nodes()) {
    if (node == n.name) return n.coordinator;
  }
  return false;
}

// Lays out each node as if local entries had just been added and no exchange had run yet. Node a,
// for example, starts with 5 + 4 = 9 records in its list and the last 4 of them in its queue.
Network::Network(fs::path root) : root_(std::move(root)) {
  std::vector<std::string> common;
  for (int i = 1; i <= kCommonEntries; ++i) common.push_back("COMMON " + std::to_string(i));
  for (const NodeSetup& n : Nodes()) {
    const fs::path dir = root_ / n.name;
    config::ConfigRecord record = support::TestConfigRecord(dir);
    platform::SetText(record.ownAddress, support::WorldAddress(n.node));
    record.ownNode = n.node;
    record.coordinatorFlag = n.coordinator ? config::kFlagOn : 0;
    // The directories come first because the configuration and list files are written into them.
    support::MakeTestDirectories(dir);
    support::WriteConfigFile(dir, record);
    // The door adds a local entry to the list and queues it for the exchange.
    std::vector<std::string> list = common;
    list.insert(list.end(), n.newKeys.begin(), n.newKeys.end());
    support::WriteHostFile(dir / "veldris" / "veldris.dat", Records(list));
    support::WriteHostFile(dir / "veldris" / "veldris.ibt", Records(n.newKeys));
    // Members start with a table of their own, so finding the co-ordinator's bytes there later
    // proves that the table really travelled.
    support::WriteHostFile(dir / "veldris" / "veldris.grp", n.coordinator
                                                                ? CoordinatorCategories()
                                                                : support::CategoryFile(std::string("old ") + n.name));
    if (n.coordinator) support::WriteHostFile(dir / "veldnode.dat", NodeTable());
  }
}

std::string Network::CoordinatorCategories() { return support::CategoryFile("network"); }

// Built as a set of folded keys, so a's "X" and b's "x " count once: 5 common and 7 new keys make
// 12.
std::set<std::string> Network::InitialKeys() {
  std::set<std::string> keys;
  for (int i = 1; i <= kCommonEntries; ++i) keys.insert("COMMON " + std::to_string(i));
  for (const NodeSetup& n : Nodes()) {
    for (const std::string& key : n.newKeys) keys.insert(UpperKey(key));
  }
  return keys;
}

// Plays the mailer: each unsent message names its packet in the subject and its receiver in the
// INTL line. A throw ends the round at once, with the deliveries already made left in place.
void Network::Deliver() const {
  for (const NodeSetup& n : Nodes()) {
    const fs::path netmail = root_ / n.name / "netmail";
    std::vector<fs::path> messages;
    for (const auto& e : fs::directory_iterator(netmail)) {
      if (e.is_regular_file() && UpperKey(e.path().extension().string()) == ".MSG") messages.push_back(e.path());
    }
    // Messages go out in name order, not in whatever order the directory yields them, so repeated
    // runs deliver alike.
    std::sort(messages.begin(), messages.end());
    for (const fs::path& message : messages) {
      const std::string bytes = ReadBytes(message);
      // A file too short to hold a header cannot be decoded; it stays where it is, as do messages
      // already marked sent.
      if (bytes.size() < transport::StoredMessageHeader::kSize) continue;
      std::array<std::uint8_t, transport::StoredMessageHeader::kSize> image{};
      std::copy_n(bytes.begin(), image.size(), image.begin());
      const transport::StoredMessageHeader header = transport::StoredMessageHeader::Decode(image);
      if ((header.attribute & transport::kAttributeSent) != 0) continue;
      const std::string to = NodeNameOf(IntlDestination(bytes.substr(image.size())));
      if (to.empty()) throw std::runtime_error("netmail without a known INTL destination: " + message.string());
      // The subject is used as the packet's path on the host; only its last part is kept for the
      // name in the receiver's inbound directory.
      const fs::path file = header.SubjectText();
      if (!fs::is_regular_file(file)) {
        // The file is gone: the mailer reports it and kills the message.
        fs::remove(message);
        continue;
      }
      const fs::path target = root_ / to / "inbound" / file.filename();
      // A packet of the same name still waiting would lose its entries if it were overwritten, so
      // this is an error, not a replacement.
      if (fs::exists(target)) throw std::runtime_error("delivery over a waiting file: " + target.string());
      fs::copy_file(file, target);
      // Counts per receiver how often each key was handed over. Category packets carry no entry
      // keys and are not counted.
      if (IsEntryFileName(file.filename().string())) {
        for (const std::string& key : KeysOf(ReadBytes(target))) ++delivered_[to][key];
      }
      // Both removals follow the copy: if copying throws, message and packet are still there for
      // another attempt.
      fs::remove(message);
      fs::remove(file);
    }
  }
}

// Returns an empty string when the step went well. A mailer that has been set replaces the
// built-in Deliver for the delivery steps.
std::string Network::RunStep(const CycleStep& step) const {
  if (step.node.empty() && mailer_ != nullptr) {
    const std::string error = mailer_->Deliver(*this);
    return error.empty() ? error : "deliver: " + error;
  }
  if (step.node.empty()) {
    try {
      Deliver();
    } catch (const std::exception& e) {
      return std::string("deliver: ") + e.what();
    }
    return {};
  }
  const support::ProcessResult r = RunReal({step.command}, NodeDirectory(step.node));
  // Status 0 alone is not enough: a run that could not write its ledger also ends with 0 but
  // leaves a line on standard error, and that counts as a failure here.
  if (r.exitStatus == 0 && r.err.empty()) return {};
  return step.Name() + ": status " + std::to_string(r.exitStatus) + " signal " + std::to_string(r.signal) + ": " +
         r.err;
}

// Stops at the first failing step, since later steps depend on its files. Starting at 6 runs just
// the two member inbound runs; a start past the end does nothing and succeeds.
std::string Network::RunCycleFrom(std::size_t first) const {
  const std::vector<CycleStep>& cycle = ExchangeCycle();
  for (std::size_t i = first; i < cycle.size(); ++i) {
    std::string error = RunStep(cycle[i]);
    if (!error.empty()) return error;
  }
  return {};
}

// Keeps file order and repeated keys. CheckFailedRun needs the order to see that the old list is
// still the beginning of the new one.
std::vector<std::string> Network::ListKeys(const std::string& node) const {
  return KeysOf(ReadBytes(Directory(node, "veldris") / "veldris.dat"));
}

// Takes in packets and work files as well as the lists, so an entry on its way between two files
// still counts as stored.
std::set<std::string> Network::KeysAnywhere() const {
  std::set<std::string> keys;
  for (const NodeSetup& n : Nodes()) {
    for (const fs::path& file : EntryFiles(root_ / n.name)) {
      for (const std::string& key : KeysOf(ReadBytes(file))) keys.insert(key);
    }
  }
  return keys;
}

// Appends the same image to list and queue, as the constructor does for new keys; with only the
// list written, the entry would not be queued for the exchange.
void Network::AddDoorEntry(const std::string& node, const std::string& key) const {
  const std::string record = EntryBytes(key);
  for (const char* name : {"veldris.dat", "veldris.ibt"}) {
    std::ofstream out(Directory(node, "veldris") / name, std::ios::binary | std::ios::app);
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
}

// With complete false, only damage is reported: repeated keys and part records. Missing entries
// and an old category table are normal in mid-cycle and count only once the cycle is finished.
std::vector<std::string> Network::Problems(bool complete, const std::set<std::string>& alsoWanted) const {
  std::vector<std::string> problems;
  std::set<std::string> wanted = InitialKeys();
  // Keys passed in are folded first, so a caller may give them as they were typed.
  for (const std::string& key : alsoWanted) wanted.insert(UpperKey(key));
  const std::string categories = CoordinatorCategories();
  for (const NodeSetup& n : Nodes()) {
    const std::vector<std::string> keys = ListKeys(n.name);
    std::set<std::string> seen;
    for (const std::string& key : keys) {
      // Zero bytes where a run killed inside an append had reserved the
      // space: the next inbound run writes the records there. Once the
      // cycle is finished none is left.
      if (key.find_first_not_of('\0') == std::string::npos) {
        if (complete) problems.push_back(std::string(n.name) + ": VELDRIS.DAT holds a record of zero bytes");
        continue;
      }
      // insert reports false when the key was there already, which is how a repeated record shows.
      if (!seen.insert(key).second) problems.push_back(std::string(n.name) + ": VELDRIS.DAT holds " + key + " twice");
    }
    if (complete) {
      for (const std::string& key : wanted) {
        if (seen.count(key) == 0) problems.push_back(std::string(n.name) + ": VELDRIS.DAT lacks " + key);
      }
      // The co-ordinator is left out because its table is the source the members are compared
      // with.
      if (!n.coordinator && ReadBytes(Directory(n.name, "veldris") / "veldris.grp") != categories) {
        problems.push_back(std::string(n.name) + ": VELDRIS.GRP is not the co-ordinator's table");
      }
    }
    for (const fs::path& file : EntryFiles(root_ / n.name)) {
      std::uintmax_t size = fs::file_size(file);
      // A list door at work may be caught half-way through an append (the
      // file grows page by page): a part record that stays is what counts.
      for (int look = 0; look < 20 && size % listdata::ListEntry::kSize != 0; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        size = fs::file_size(file);
      }
      if (size % listdata::ListEntry::kSize != 0) {
        problems.push_back(file.string() + ": " + std::to_string(size) + " bytes, a part record");
      }
    }
    const fs::path grp = Directory(n.name, "veldris") / "veldris.grp";
    if (fs::exists(grp) && fs::file_size(grp) % listdata::CategoryEntry::kSize != 0) {
      problems.push_back(grp.string() + ": a part category record");
    }
    for (const auto& e : fs::directory_iterator(Directory(n.name, "data"))) {
      const std::string upper = UpperKey(e.path().filename().string());
      if (upper.rfind("VRG", 0) == 0 && fs::file_size(e.path()) % listdata::CategoryEntry::kSize != 0) {
        problems.push_back(e.path().string() + ": a part category record");
      }
    }
  }
  return problems;
}

// Compares two states of the network and holds each new ledger line against the files. Deliver
// removes packets and messages, so for an outbound run the later state must be taken before its
// mail is delivered.
std::vector<std::string> LedgerProblems(const Network& before, const Network& after) {
  std::vector<std::string> problems;
  for (const NodeSetup& n : Nodes()) {
    const std::string name = n.name;
    const std::string was = ReadBytes(before.NodeDirectory(name) / "tarnwick.ldg");
    const std::string is = ReadBytes(after.NodeDirectory(name) / "tarnwick.ldg");
    // The old ledger must be an unchanged beginning of the new one. A shortened or vanished file
    // differs here too, because the comparison then covers fewer bytes than the old text has.
    if (is.compare(0, was.size(), was) != 0) {
      problems.push_back(name + ": TARNWICK.LDG lost or changed what it held");
      continue;
    }
    // The new lines; a whole first line when the ledger is new.
    const exchange::LedgerContents added = exchange::ParseLedger(
        was.empty() ? is : std::string(exchange::kLedgerFirstLine) + "\n" + is.substr(was.size()));
    // A run stopped while writing may leave one unfinished last line, so one skipped line is
    // allowed, but only when the file does not end in a newline.
    const bool tornEnd = !is.empty() && is.back() != '\n';
    if (added.skipped > (tornEnd ? 1u : 0u)) {
      problems.push_back(name + ": TARNWICK.LDG holds a line no reader takes, not at its end");
    }
    // The sizes are unsigned: without the minimum, a list that went from 9 to 8 records would give
    // a huge growth instead of 0.
    const std::size_t listGrowth = after.ListKeys(name).size() - std::min(after.ListKeys(name).size(),
                                                                          before.ListKeys(name).size());
    std::uint64_t addedEntries = 0;
    for (const exchange::LedgerLine& line : added.lines) {
      const exchange::LedgerEntry& e = line.entry;
      const std::string what = name + ": ledger line for " + e.packet + ": ";
      const bool inbound = e.run == exchange::LedgerRun::kMemberIn || e.run == exchange::LedgerRun::kCoordinatorIn;
      if (inbound && e.kind == exchange::LedgerKind::kEntries) {
        addedEntries += e.added.value_or(0);
        // Counts that are absent are taken as 0. A packet of 4 records may show 3 added and 1
        // duplicate, but not 3 and 2.
        if (e.added.value_or(0) + e.duplicates.value_or(0) > e.records) problems.push_back(what + "more than it held");
      } else if (inbound) {
        if (e.records > 0 && ReadBytes(after.Directory(name, "veldris") / "veldris.grp") != Network::CoordinatorCategories()) {
          problems.push_back(what + "VELDRIS.GRP is not the table it brought");
        }
      } else {
        // The ledger's name is lowered before the lookup, because on a host that tells cases apart
        // the packet is sought under its lower-case name.
        std::string packet = e.packet;
        std::transform(packet.begin(), packet.end(), packet.begin(), [](unsigned char c) { return std::tolower(c); });
        const fs::path file = after.Directory(name, "data") / packet;
        // An entry packet must hold at least the bytes its line records, a category packet at
        // least one whole table; a larger file passes.
        const std::uint64_t wanted = e.kind == exchange::LedgerKind::kEntries ? e.bytes : listdata::kCategoryTableBytes;
        std::error_code error;
        if (!fs::exists(file) || fs::file_size(file, error) < wanted) {
          problems.push_back(what + "the packet is not in the data directory, " + std::to_string(wanted) + " bytes");
        }
        if (e.netmail) {
          std::string message = *e.netmail;
          std::transform(message.begin(), message.end(), message.begin(),
                         [](unsigned char c) { return std::tolower(c); });
          if (!fs::exists(after.Directory(name, "netmail") / message)) {
            problems.push_back(what + "its netmail " + *e.netmail + " is not in the netmail directory");
          }
        }
      }
    }
    // Only too high a count is a problem. A run stopped after the list grew but before its ledger
    // line was written leaves the ledger behind the list, and that is accepted.
    if (addedEntries > listGrowth) {
      problems.push_back(name + ": the ledger counts " + std::to_string(addedEntries) + " entries added, VELDRIS.DAT grew by " +
                         std::to_string(listGrowth));
    }
  }
  return problems;
}

// The target is emptied first, so files made since the snapshot do not survive a restore. Links
// are copied as links, not as the files they point to.
void CopyTree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void RestoreTree(const fs::path& snapshot, const fs::path& target) { CopyTree(snapshot, target); }

// Gives a map that can be compared whole: files by their bytes, links by their target, and
// directories as names ending in "/" so that empty ones count too. A missing directory gives an
// empty map.
std::map<std::string, std::string> TreeContents(const fs::path& directory) {
  std::map<std::string, std::string> contents;
  if (!fs::exists(directory)) return contents;
  for (const auto& e : fs::recursive_directory_iterator(directory)) {
    const std::string relative = fs::relative(e.path(), directory).string();
    // Links are tested first because is_regular_file follows them and would record the target's
    // contents instead.
    if (e.is_symlink()) {
      contents[relative] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      contents[relative] = ReadBytes(e.path());
    } else {
      contents[relative + "/"] = "";
    }
  }
  return contents;
}

}  // namespace tarnwick::reliability
