// The one world of the tests: the network 1:100, whose co-ordinator is
// 1:100/1 and whose members are 1:100/7 (the member a test in memory runs
// as), 1:100/5 (another member, whose packets a member leaves alone, and the
// member of the inbound tests and of the examples), 1:100/2 and 1:100/3 (the members of the
// tests of the built program and of the three-node network on the host:
// their packet names are spelled out in the tests). Every node
// has the same directories below its root (veldris, data, netmail, inbound,
// log) and the same configuration of them. In memory the root is /bbs and
// the program's own directory /bbs/tarnwick; on the host the root is a
// scratch directory that is the program's own directory as well, as in a
// node where the program is started from its root. A node set up as the
// examples are (examples/: the member 1:100/5 and the co-ordinator, their
// mailers' files) is laid out under /srv/fido, where those files put it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "config/node_list.h"
#include "doubles/fake_clock.h"
#include "doubles/fake_host_lookup.h"
#include "doubles/memory_file_system.h"
#include "doubles/scripted_terminal.h"
#include "exchange/run_context.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "run/status_screen.h"
#include "support/recording_log.h"

namespace tarnwick::support {

inline constexpr std::int16_t kWorldZone = 1;
inline constexpr std::int16_t kWorldNet = 100;
inline constexpr std::int16_t kCoordinatorNode = 1;
inline constexpr std::int16_t kMemberNode = 7;
inline constexpr std::int16_t kOtherMemberNode = 5;
inline constexpr std::int16_t kHostMemberNode = 2;
inline constexpr std::int16_t kHostOtherMemberNode = 3;

// "1:100/<node>".
std::string WorldAddress(std::int16_t node);

// The configured directories, below a node's root.
inline constexpr char kListDirName[] = "veldris";
inline constexpr char kDataDirName[] = "data";
inline constexpr char kNetmailDirName[] = "netmail";
inline constexpr char kInboundDirName[] = "inbound";
inline constexpr char kLogDirName[] = "log";
inline constexpr const char* kNodeDirNames[] = {kListDirName, kDataDirName, kNetmailDirName, kInboundDirName,
                                                kLogDirName};

// The configuration of node `ownNode` of the world whose directories are
// below `root` and whose own directory is `moduleDir`: routed through the
// co-ordinator, every flag off but the co-ordinator's own, ownZone, ownNet
// and ownNode set as the setup's save would set them.
config::ConfigRecord WorldConfig(std::string_view root, std::string_view moduleDir, std::int16_t ownNode);

// The co-ordinator's node table entry of a world node (or of another node,
// for the tests of a node the table lacks); the board name tells the nodes
// apart.
config::NodeEntry WorldNode(std::int16_t node);

// One node of the world in memory: the memory file system with its
// directories, a console off a terminal, a fixed clock and a log that keeps
// its lines. The member 1:100/7 unless made the co-ordinator.
class MemoryNode {
 public:
  static constexpr char kRoot[] = "/bbs";
  static constexpr char kListDir[] = "/bbs/veldris";
  static constexpr char kDataDir[] = "/bbs/data";
  static constexpr char kNetmailDir[] = "/bbs/netmail";
  static constexpr char kInboundDir[] = "/bbs/inbound";
  static constexpr char kLogDir[] = "/bbs/log";
  static constexpr char kModuleDir[] = "/bbs/tarnwick";

  MemoryNode();
  MemoryNode(const MemoryNode&) = delete;
  MemoryNode& operator=(const MemoryNode&) = delete;

  // The co-ordinator 1:100/1.
  void BecomeCoordinator();
  void SetFlags(bool attach, bool direct);
  // The directories configured as a DOS sysop writes them ("C:\BBS\VELDRIS",
  // "\bbs\inbound"): the same directories, found by the DOS name rules.
  void WriteDirectoriesInDosForm();

  static std::string In(std::string_view directory, std::string_view name) {
    return std::string(directory) + "/" + std::string(name);
  }
  std::optional<std::string> ListFile(std::string_view name) const { return fs.FileBytes(In(kListDir, name)); }
  std::optional<std::string> DataFile(std::string_view name) const { return fs.FileBytes(In(kDataDir, name)); }
  std::optional<std::string> Netmail(std::string_view name) const { return fs.FileBytes(In(kNetmailDir, name)); }
  std::optional<std::string> ModuleFile(std::string_view name) const { return fs.FileBytes(In(kModuleDir, name)); }
  std::optional<std::string> InboundFile(std::string_view name) const { return fs.FileBytes(In(kInboundDir, name)); }
  // The host names of the files of a directory, sorted.
  std::vector<std::string> FilesIn(std::string_view directory) const;

  // VELDNODE.DAT in the program's own directory, listing `nodes` in order.
  void WriteNodeTable(const std::vector<config::NodeEntry>& nodes);

  std::string RowText(int row) const { return console.screen().RowText(row); }
  // The text of `width` cells from row, column (blanks kept).
  std::string CellsText(int row, int column, int width) const;
  // Whether `width` cells from row, column all have `colour`.
  bool CellsInColour(int row, int column, int width, int colour) const;

  platform::MemoryFileSystem fs;
  platform::ScriptedTerminal terminal;
  platform::Console console{terminal};
  run::StatusScreen display{console};
  platform::FakeClock clock;
  support::RecordingLog log;
  config::ConfigRecord config;
  config::RunSettings settings;
  exchange::RunContext context{fs, display, clock, log, config, settings};
};

// A node of the world in memory set up as the examples are, for the tests
// of what tarnwickctl finds: the member 1:100/5, or the co-ordinator, laid
// out under /srv/fido with the examples' own binkd.conf and crashmail.prefs
// (and at the co-ordinator their VELDNODE.LST, its node table and a category
// table), configured as the examples' table of settings says. All is well
// until a test breaks something; Write puts the files in place.
class ExampleNode {
 public:
  explicit ExampleNode(bool coordinatorNode);
  ExampleNode(const ExampleNode&) = delete;
  ExampleNode& operator=(const ExampleNode&) = delete;

  // The node table entry of node 1:100/`node` whose board is `name` (the
  // examples' VELDNODE.LST names 1, 5 and 7 "Co-ordinator Board", "Member
  // Board Five" and "Member Board Seven").
  static config::NodeEntry Named(std::int16_t node, const char* name);

  // Puts the files in place and enters the module directory.
  void Write();

  bool coordinator;
  platform::MemoryFileSystem fs;
  platform::FakeHostLookup host;
  config::ConfigRecord record;
  bool writeConfig = true;
  std::optional<std::size_t> configLength;  // TARNWICK.CFG cut to this length
  std::string currentDirectory = "/srv/fido/module";
  std::string binkd;  // none written when empty
  std::string crashmail;
  std::string nodeList;  // none written when empty
  std::string nodeTable;
  bool writeNodeTable = true;
  std::string categories;
  bool writeCategories = true;
};

}  // namespace tarnwick::support
