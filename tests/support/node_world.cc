/*
 * Builds the nodes that tests run against, as configuration records and files in a memory file
 * system. A MemoryNode is ready once constructed, and its later changes edit the configuration in
 * place, deriving the run settings again where a role or directory changes. An ExampleNode works
 * in two steps: its constructor fills the fields with a sound setup, a test alters them, and Write
 * then turns them into files. Both draw their addresses from the same small set of node numbers.
 */
#include "support/node_world.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/record_bytes.h"
#include "support/record_images.h"

namespace tarnwick::support {
namespace {

// A file of the source tree's examples/.
std::string ExampleFile(const std::string& relative) {
  // The source directory is fixed when the tests are built, so the examples are found from
  // whatever directory the tests start in. "member/binkd.conf" is read from
  // examples/member/binkd.conf.
  const std::string path = std::string(TARNWICK_SOURCE_DIR) + "/examples/" + relative;
  // Binary mode keeps the bytes as they are on disk, line ends included.
  std::ifstream in(path, std::ios::binary);
  // A missing example throws here, out of the ExampleNode constructor, so that no test goes on
  // with an empty text, which Write would take as a file to leave out.
  if (!in) throw std::runtime_error("cannot read the example " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr const char* kExampleDirectories[] = {
    "/srv/fido/module",       "/srv/fido/list",  "/srv/fido/data", "/srv/fido/netmail",  "/srv/fido/inbound",
    "/srv/fido/insecure",     "/srv/fido/tmpin", "/srv/fido/log",  "/srv/fido/outbound", "/srv/fido/crashmail/packets",
    "/srv/fido/crashmail/tmp"};

}  // namespace

std::string WorldAddress(std::int16_t node) {
  return std::to_string(kWorldZone) + ":" + std::to_string(kWorldNet) + "/" + std::to_string(node);
}

// The module directory is taken whole and not joined to the root, because it may be the root
// itself. With root "/bbs" the list directory becomes "/bbs/veldris".
config::ConfigRecord WorldConfig(std::string_view root, std::string_view moduleDir, std::int16_t ownNode) {
  const std::string base(root);
  config::ConfigRecord r;
  platform::SetText(r.ownAddress, WorldAddress(ownNode));
  platform::SetText(r.routeAddress, WorldAddress(kCoordinatorNode));
  platform::SetText(r.listDir, base + "/" + kListDirName);
  platform::SetText(r.moduleDir, moduleDir);
  platform::SetText(r.dataDir, base + "/" + kDataDirName);
  platform::SetText(r.netmailDir, base + "/" + kNetmailDirName);
  platform::SetText(r.inboundDir, base + "/" + kInboundDirName);
  platform::SetText(r.logDir, base + "/" + kLogDirName);
  // The role follows from the number alone: node 1 gets the flag, any other node gets 0.
  r.coordinatorFlag = ownNode == kCoordinatorNode ? config::kFlagOn : 0;
  r.ownZone = kWorldZone;
  r.ownNet = kWorldNet;
  r.ownNode = ownNode;
  platform::SetText(r.sysopName, "Test SysOp");
  platform::SetText(r.bbsName, "Test BBS");
  return r;
}

config::NodeEntry WorldNode(std::int16_t node) { return MakeNode(kWorldZone, kWorldNet, node); }

MemoryNode::MemoryNode() : clock({2001, 3, 5, 14, 7, 9}), config(WorldConfig(kRoot, kModuleDir, kMemberNode)) {
  for (const char* d : {kListDir, kDataDir, kNetmailDir, kInboundDir, kLogDir, kModuleDir}) fs.AddDirectory(d);
  fs.SetCurrentDirectory(kModuleDir);
  // Derived last, from the finished record; a test that edits config directly has to derive the
  // settings again itself if they depend on the edit.
  settings = config::DeriveRunSettings(config);
}

// The route address needs no change, since WorldConfig already points it at the co-ordinator for
// every node.
void MemoryNode::BecomeCoordinator() {
  config.coordinatorFlag = config::kFlagOn;
  platform::SetText(config.ownAddress, WorldAddress(kCoordinatorNode));
  config.ownNode = kCoordinatorNode;
  settings = config::DeriveRunSettings(config);
}

// Changes the record only; settings stays as it was last derived.
void MemoryNode::SetFlags(bool attach, bool direct) {
  config.attachFlag = attach ? config::kFlagOn : 0;
  config.directFlag = direct ? config::kFlagOn : 0;
}

void MemoryNode::WriteDirectoriesInDosForm() {
  platform::SetText(config.listDir, "C:\\BBS\\VELDRIS");
  platform::SetText(config.moduleDir, "C:\\BBS\\TARNWICK");
  platform::SetText(config.dataDir, "C:\\BBS\\DATA");
  platform::SetText(config.netmailDir, "c:\\bbs\\netmail");
  platform::SetText(config.inboundDir, "\\bbs\\inbound");
  platform::SetText(config.logDir, "C:\\BBS\\LOG");
  settings = config::DeriveRunSettings(config);
}

std::vector<std::string> MemoryNode::FilesIn(std::string_view directory) const {
  std::vector<std::string> names;
  // The closing slash keeps a sibling out: "/bbs/log/" does not match "/bbs/logs/a".
  const std::string prefix = std::string(directory) + "/";
  for (const std::string& path : fs.HostFiles()) {
    // A further slash after the prefix means a file in a subdirectory. For "/bbs/data",
    // "/bbs/data/a" gives "a" and "/bbs/data/sub/b" is passed over.
    if (path.compare(0, prefix.size(), prefix) == 0 && path.find('/', prefix.size()) == std::string::npos) {
      names.push_back(path.substr(prefix.size()));
    }
  }
  return names;
}

void MemoryNode::WriteNodeTable(const std::vector<config::NodeEntry>& nodes) {
  fs.AddFile(In(kModuleDir, "veldnode.dat"), NodeTable(nodes));
}

std::string MemoryNode::CellsText(int row, int column, int width) const {
  std::string text;
  for (int c = column; c < column + width; ++c) text += static_cast<char>(console.screen().At(row, c).character);
  return text;
}

// Stops at the first cell of another colour; a width of 0 gives true.
bool MemoryNode::CellsInColour(int row, int column, int width, int colour) const {
  for (int c = column; c < column + width; ++c) {
    if (console.screen().At(row, c).colour != colour) return false;
  }
  return true;
}

ExampleNode::ExampleNode(bool coordinatorNode) : coordinator(coordinatorNode) {
  for (const char* d : kExampleDirectories) fs.AddDirectory(d);
  const std::int16_t own = coordinator ? kCoordinatorNode : kOtherMemberNode;
  platform::SetText(record.ownAddress, WorldAddress(own));
  platform::SetText(record.routeAddress, WorldAddress(kCoordinatorNode));
  // The record spells in upper case the directories that were added in lower case above, so they
  // are found only by a lookup that ignores case.
  platform::SetText(record.listDir, "/SRV/FIDO/LIST");
  platform::SetText(record.moduleDir, "/SRV/FIDO/MODULE");
  platform::SetText(record.dataDir, "/SRV/FIDO/DATA");
  platform::SetText(record.netmailDir, "/SRV/FIDO/NETMAIL");
  platform::SetText(record.inboundDir, "/SRV/FIDO/INBOUND");
  platform::SetText(record.logDir, "/SRV/FIDO/LOG");
  platform::SetText(record.sysopName, "Sysop");
  platform::SetText(record.bbsName, "Board");
  record.directFlag = config::kFlagOn;
  record.coordinatorFlag = coordinator ? config::kFlagOn : 0;
  record.ownZone = kWorldZone;
  record.ownNet = kWorldNet;
  record.ownNode = own;
  const std::string role = coordinator ? "coordinator/" : "member/";
  binkd = ExampleFile(role + "binkd.conf");
  crashmail = ExampleFile(role + "crashmail.prefs");
  nodeList = ExampleFile("VELDNODE.LST");
  // Filled for the member as well, though Write puts the node list, node table and categories in
  // place only at the co-ordinator.
  nodeTable = NodeTable({Named(kCoordinatorNode, "Co-ordinator Board"), Named(kOtherMemberNode, "Member Board Five"),
                         Named(kMemberNode, "Member Board Seven")});
  categories = CategoryFile("Network");
}

config::NodeEntry ExampleNode::Named(std::int16_t node, const char* name) {
  config::NodeEntry entry = WorldNode(node);
  platform::SetText(entry.bbsName, name);
  return entry;
}

// Fields changed after this call have no effect on the files until it is called again.
void ExampleNode::Write() {
  if (writeConfig) {
    std::string bytes = Bytes(record.Encode());
    // A length of 10 leaves the first 10 bytes; one beyond the record's size would pad it with
    // zero bytes.
    if (configLength) bytes.resize(*configLength);
    // The configuration and the node table follow currentDirectory, while the other files have
    // fixed places. A test that moves the directory therefore parts them from VELDNODE.LST.
    fs.AddFile(currentDirectory + "/tarnwick.cfg", bytes);
  }
  if (!binkd.empty()) fs.AddFile("/srv/fido/binkd.conf", binkd);
  // Written even when empty, unlike binkd.conf, so clearing this text gives an empty file and not
  // a missing one.
  fs.AddFile("/srv/fido/crashmail.prefs", crashmail);
  if (coordinator) {
    if (!nodeList.empty()) fs.AddFile("/srv/fido/module/VELDNODE.LST", nodeList);
    if (writeNodeTable) fs.AddFile(currentDirectory + "/veldnode.dat", nodeTable);
    if (writeCategories) fs.AddFile("/srv/fido/list/VELDRIS.GRP", categories);
  }
  fs.SetCurrentDirectory(currentDirectory);
}

}  // namespace tarnwick::support
