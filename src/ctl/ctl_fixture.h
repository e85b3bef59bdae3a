// A node in the memory file system for the tarnwickctl tests: laid out as
// the examples are (/srv/fido/...), with the examples' own binkd.conf and
// crashmail.prefs, set up correctly until a test breaks something.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "config/config_record.h"
#include "doubles/fake_host_lookup.h"
#include "doubles/memory_file_system.h"
#include "platform/record_bytes.h"
#include "support/record_images.h"

namespace tarnwick::ctl::testing {

// Binary mode keeps the example's bytes as they are on disk. A file that cannot be opened gives an
// empty string and no failure, and an empty binkd.conf or node list is then simply left out by
// Write().
inline std::string ExampleFile(const std::string& relative) {
  std::ifstream in(std::string(TARNWICK_SOURCE_DIR) + "/examples/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline constexpr const char* kNodeDirectories[] = {
    "/srv/fido/module",       "/srv/fido/list",  "/srv/fido/data", "/srv/fido/netmail",  "/srv/fido/inbound",
    "/srv/fido/insecure",     "/srv/fido/tmpin", "/srv/fido/log",  "/srv/fido/outbound", "/srv/fido/crashmail/packets",
    "/srv/fido/crashmail/tmp"};

// The constructor fills the members but puts only the directories into `fs`; the files follow in
// Write(). A test therefore changes members between the two, and a change made after Write()
// reaches no file.
struct Node {
  explicit Node(bool coordinatorNode) : coordinator(coordinatorNode) {
    for (const char* d : kNodeDirectories) fs.AddDirectory(d);
    // The same number goes into the address text and into `ownNode`, so the two agree: 1:100/1 for
    // the coordinator, 1:100/5 for the member. The route address is 1:100/1 for both, so the
    // coordinator's equals its own address.
    const int own = coordinator ? 1 : 5;
    platform::SetText(record.ownAddress, "1:100/" + std::to_string(own));
    platform::SetText(record.routeAddress, "1:100/1");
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
    record.ownZone = 1;
    record.ownNet = 100;
    record.ownNode = static_cast<std::int16_t>(own);
    const std::string role = coordinator ? "coordinator/" : "member/";
    binkd = ExampleFile(role + "binkd.conf");
    crashmail = ExampleFile(role + "crashmail.prefs");
    nodeList = ExampleFile("VELDNODE.LST");
    nodeTable = support::NodeTable(
        {Named(1, "Co-ordinator Board"), Named(5, "Member Board Five"), Named(7, "Member Board Seven")});
    categories = support::CategoryFile("Network");
  }

  static config::NodeEntry Named(std::int16_t node, const char* name) {
    config::NodeEntry entry = support::MakeNode(1, 100, node);
    platform::SetText(entry.bbsName, name);
    return entry;
  }

  // Puts the files in place and enters the module directory.
  void Write() {
    if (writeConfig) {
      const auto image = record.Encode();
      std::string bytes = support::Bytes(image);
      // A length below the image's cuts the record short; a longer one pads it with zero bytes.
      if (configLength) bytes.resize(*configLength);
      fs.AddFile(currentDirectory + "/tarnwick.cfg", bytes);
    }
    // An empty string stands for "no such file" here and for the node list below. crashmail.prefs
    // has no such switch: emptied, it is still written, as a file of no bytes.
    if (!binkd.empty()) fs.AddFile("/srv/fido/binkd.conf", binkd);
    fs.AddFile("/srv/fido/crashmail.prefs", crashmail);
    // A member gets none of these three, whatever its members hold.
    if (coordinator) {
      if (!nodeList.empty()) fs.AddFile("/srv/fido/module/VELDNODE.LST", nodeList);
      // This file and tarnwick.cfg follow `currentDirectory`; the node list and the categories
      // have fixed places, so moving the current directory leaves those two behind.
      if (writeNodeTable) fs.AddFile(currentDirectory + "/veldnode.dat", nodeTable);
      if (writeCategories) fs.AddFile("/srv/fido/list/VELDRIS.GRP", categories);
    }
    fs.SetCurrentDirectory(currentDirectory);
  }

  bool coordinator;
  platform::MemoryFileSystem fs;
  platform::FakeHostLookup host;
  config::ConfigRecord record;
  bool writeConfig = true;
  // Unset writes the whole encoded record.
  std::optional<std::size_t> configLength;
  std::string currentDirectory = "/srv/fido/module";
  std::string binkd;
  std::string crashmail;
  std::string nodeList;
  std::string nodeTable;
  bool writeNodeTable = true;
  std::string categories;
  bool writeCategories = true;
};

}  // namespace tarnwick::ctl::testing
