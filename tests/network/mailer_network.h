// The three-node network of the reliability tests as sysops set it up for
// the real mailers: every node configured by typing into "tarnwick -SETUP"
// off a terminal, the co-ordinator's node table compiled from VELDNODE.LST,
// tarnwickctl run in the module directory, the list doors adding entries
// between exchanges, and what must hold after each exchange. Shared by the
// network test and the demo; every check gives problem texts, empty when
// all is well.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "network/real_mailers.h"
#include "reliability/network.h"
#include "support/posix_process.h"

namespace tarnwick::network {

// The built tarnwickctl (TARNWICK_CTL_BINARY).
std::filesystem::path CtlBinary();

// A root for the network: short and of lower-case letters, digits and
// hyphens, as the setup stores paths upper-cased and a packet's path must
// fit a netmail's 72-byte subject. TMPDIR when it is short, else /tmp.
std::filesystem::path NetworkBase();

// The nodes below `root` (existing, empty) before their setup: the
// network's directories, no list yet, the co-ordinator's VELDRIS.GRP with
// "Network" categories and the members' with "Old local" ones, and
// VELDNODE.LST in the co-ordinator's module directory.
void MakeUnconfiguredNodes(const std::filesystem::path& root);

// What a sysop types into "tarnwick -SETUP" at a node: the configuration
// menu's items A to H (the node's directories), J, L and M, at the
// co-ordinator K; the save; at the co-ordinator the node list compiler;
// then the main menu's Q.
std::string SetupKeys(const reliability::Network& network, const std::string& node);
// The record the setup saves for those keys: directories upper-cased,
// direct on, attach off.
config::ConfigRecord ExpectedConfig(const reliability::Network& network, const std::string& node);
// VELDNODE.DAT as the compiler makes it of MakeUnconfiguredNodes' list.
std::string ExpectedNodeTable();

// Runs the setup at every node and checks what it saved and compiled.
std::vector<std::string> ConfigureNodes(const reliability::Network& network);

// tarnwickctl at a node, in its module directory.
support::ProcessResult RunCtl(const reliability::Network& network, const std::string& node,
                              const std::vector<std::string>& args);

// tarnwickctl check with the node's own binkd.conf and crashmail.prefs:
// status 0 and an "all well: " line, else a problem. `said` gets its last line.
std::vector<std::string> CheckNodes(const reliability::Network& network, const RealMailers& mailers,
                                    std::vector<std::string>* said = nullptr);

// One mailer setting broken in a copy of a node's binkd.conf or
// crashmail.prefs: each line is edited (nothing: the line is dropped).
struct BrokenSetting {
  std::string node;
  std::string file;  // "binkd.conf" or "crashmail.prefs"
  std::function<std::optional<std::string>(const std::string& line)> edit;
  std::string code;  // the one problem tarnwickctl check must name
};
std::vector<BrokenSetting> BrokenSettings(const reliability::Network& network);
// tarnwickctl --json check with the broken copy: status 1 and exactly the
// case's code among the problems, else a problem (so is an edit that
// changes nothing).
std::vector<std::string> CheckBrokenSetting(const reliability::Network& network, const RealMailers& mailers,
                                            const BrokenSetting& setting);

// Where each node's TARNWICK.LOG stands, so that an exchange's lines can be
// told from the earlier ones.
class LogMarks {
 public:
  void Mark(const reliability::Network& network);
  // The messages of the log lines a node wrote since Mark (date, time and
  // program mark cut off).
  std::vector<std::string> NewLines(const reliability::Network& network, const std::string& node) const;

 private:
  std::map<std::string, std::uintmax_t> marks_;
};

// The keys of one door entry and of the entries a node's list door adds in
// a round: "NODE<node>-<tag>-ENTRY<i>", upper-cased.
std::string DoorKey(const std::string& node, const std::string& tag, int i);
// The list door adds `count` entries at a node (VELDRIS.DAT and VELDRIS.IBT);
// their keys go into `keys`.
void AddDoorEntries(const reliability::Network& network, const std::string& node, const std::string& tag, int count,
                    std::set<std::string>& keys);

// The exchange as the systemd units run it: the packaged step program at
// every member, at the co-ordinator, at every member again; each in the
// module directory with the mailers' files in the environment and tarnwick,
// tarnwickctl and the mailers on the PATH.
std::string RunCycleBySteps(const reliability::Network& network, const RealMailers& mailers);

// Sets a node's packet sequence counter (PACKET.CTL).
void SetSequenceCounter(const reliability::Network& network, const std::string& node, int value);

// What must hold after an exchange in which each node's door added
// `added[node]` entries (marks set before it): every list holds every key of
// `keys` once and nothing else; nothing left in an inbound, a module
// directory (TARNWICK.TMP), a list directory (VELDRIS.IBT) or an outbound;
// no packet extended; every node wrote its netmails (the co-ordinator one
// per member and kind, a member one) and crashmail exported every one; the
// co-ordinator added each member's entries, each member skipped its own and
// added the others', and holds the co-ordinator's category table; no record
// file of the network holds a part record or a key twice.
std::vector<std::string> ExchangeProblems(const reliability::Network& network, const RealMailers& mailers,
                                          const LogMarks& marks, const std::map<std::string, int>& added,
                                          const std::set<std::string>& keys);

// The netmails of a node's netmail directory, by host name.
std::vector<std::filesystem::path> Netmails(const reliability::Network& network, const std::string& node);
// Whether a stored message has its Sent bit set (crashmail exported it).
bool NetmailSent(const std::filesystem::path& message);

}  // namespace tarnwick::network
