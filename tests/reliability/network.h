// A three-node network on the host file system for the whole-run reliability
// tests: the co-ordinator "c" (1:100/1) and the members "a" (1:100/2) and
// "b" (1:100/3), each with its own module, list, data, netmail, inbound and
// log directories below one root, and a mailer stand-in that delivers the
// announced packets by copying them, as binkd with KFS would. Another mailer
// can take its place (the real ones, for the network test).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "listdata/list_entry.h"
#include "support/posix_process.h"

namespace tarnwick::reliability {

inline const char* const kNodeNames[] = {"c", "a", "b"};
inline const char* const kMemberNames[] = {"a", "b"};

// The bytes of the test entry of that key (support::MakeEntry).
std::string EntryBytes(const std::string& key);

// One step of an exchange cycle: a run of a node, or the mailer.
struct CycleStep {
  std::string node;     // empty: the mailer delivers
  std::string command;  // "-IBBSIN" or "-IBBSOUT"
  std::string Name() const { return node.empty() ? "deliver" : node + " " + command; }
};

// Members send, the co-ordinator takes in and sends on, the members take in.
const std::vector<CycleStep>& ExchangeCycle();

// A node's number ("c" 1, "a" 2, "b" 3; 0 for no node of the network), its
// address ("1:100/2") and its role.
std::int16_t NodeNumber(const std::string& node);
std::string NodeAddress(const std::string& node);
bool IsCoordinator(const std::string& node);

class Network;

// What carries the files that the netmails announce from node to node in a
// "deliver" step of the cycle.
class Mailer {
 public:
  virtual ~Mailer() = default;
  // An error text, empty when every announced file went on its way.
  virtual std::string Deliver(const Network& network) = 0;
};

class Network {
 public:
  // Builds the three nodes below `root` (which must exist and be empty):
  // every list holds the same 5 entries and its node's new ones, which its
  // VELDRIS.IBT holds as well (a: A1 A2 A3 X, b: B1 X, c: C1 C2), the
  // co-ordinator's node table the three nodes and its VELDRIS.GRP a table
  // unlike the members'.
  explicit Network(std::filesystem::path root);
  // A network built earlier below `root` (restored from a snapshot).
  enum Existing { kExisting };
  Network(std::filesystem::path root, Existing) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path NodeDirectory(const std::string& node) const { return root_ / node; }
  // A configured directory of a node: "veldris", "data", "netmail", "inbound", "log".
  std::filesystem::path Directory(const std::string& node, const std::string& which) const {
    return root_ / node / which;
  }

  // Every key any node holds now, plus those of packets on their way.
  static std::set<std::string> InitialKeys();

  // The mailer: every unsent netmail of every node is carried out. The file
  // its subject names is copied into the inbound directory of the node that
  // its INTL line addresses, then the netmail and the file are deleted. A
  // file of that name waiting there already is an error (a test fault).
  void Deliver() const;

  // The mailer of the "deliver" steps from now on (not owned; it must
  // outlive its use). Without one, Deliver() carries the files.
  void UseMailer(Mailer* mailer) { mailer_ = mailer; }

  // Runs one step with the real binary; an error text when it did not end
  // with status 0.
  std::string RunStep(const CycleStep& step) const;
  // Runs steps [first, end) of the cycle; the first error text, if any.
  std::string RunCycleFrom(std::size_t first) const;

  // The keys of a node's VELDRIS.DAT in file order (whole records only).
  std::vector<std::string> ListKeys(const std::string& node) const;

  // Problems with the network as it stands, one text each:
  // - with `complete`: a node's VELDRIS.DAT lacks a key of InitialKeys(), or
  //   a member's VELDRIS.GRP differs from the co-ordinator's;
  // - always: a key twice in a VELDRIS.DAT; a record file of list entries
  //   (list, queue and working files, packets anywhere) whose length is not
  //   a whole number of records; a VELDRIS.GRP that is not whole records.
  //   `alsoWanted` are keys added since (AddDoorEntry) that must be there too.
  std::vector<std::string> Problems(bool complete, const std::set<std::string>& alsoWanted = {}) const;

  // The list door adds an entry at a node: appended to VELDRIS.DAT and to
  // VELDRIS.IBT, each a whole record in one write.
  void AddDoorEntry(const std::string& node, const std::string& key) const;

  // Every key held anywhere in the network's record files of list entries
  // (lists, queues, working files, packets in data and inbound directories).
  std::set<std::string> KeysAnywhere() const;

  // How often each key reached each node in a delivered entry packet
  // (node name -> key -> count), counted by Deliver over this object's life.
  const std::map<std::string, std::map<std::string, int>>& delivered() const { return delivered_; }

  // The co-ordinator's VELDRIS.GRP as it was made.
  static std::string CoordinatorCategories();

 private:
  std::filesystem::path root_;
  Mailer* mailer_ = nullptr;
  mutable std::map<std::string, std::map<std::string, int>> delivered_;
};

// Whether the ledger lines a run added to each node's TARNWICK.LDG between
// `before` and `after` (the same network, before and after one run, maybe
// killed) each tell of work that is done: an inbound entry packet's added
// entries are in VELDRIS.DAT (it grew by at least their sum), a category
// packet's table is VELDRIS.GRP, an outbound packet and its netmail are in
// the data and netmail directories, at least as long as the line says. The
// ledger only grows, and only its last line may be cut short. One text per
// problem.
std::vector<std::string> LedgerProblems(const Network& before, const Network& after);

// A copy of a directory tree and its restoring in place, so that many runs
// can start from one prepared state at the same paths (the configuration and
// the netmail subjects hold absolute paths).
void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to);
void RestoreTree(const std::filesystem::path& snapshot, const std::filesystem::path& target);

// The names of all files below a directory with their bytes.
std::map<std::string, std::string> TreeContents(const std::filesystem::path& directory);

}  // namespace tarnwick::reliability
