// A node in memory for the sending side's tests: the memory file system with
// the configured directories, a console off a terminal, a fixed clock and a
// log that keeps its lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "config/node_list.h"
#include "listdata/list_entry.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "doubles/memory_file_system.h"
#include "platform/record_bytes.h"
#include "platform/terminal.h"
#include "support/record_images.h"
#include "support/recording_log.h"
#include "transport/run_context.h"
#include "doubles/fake_clock.h"
#include "doubles/scripted_terminal.h"

namespace tarnwick::outbound_test {

// A list entry that differs from every other number's in every text field,
// with wordE 7 so that a packet shows it cleared.
inline listdata::ListEntry TestEntry(int number) {
  listdata::ListEntry e;
  std::string n = std::to_string(number);
  platform::SetText(e.textA, "Board " + n);
  platform::SetText(e.textB, "B" + n);
  e.byteC = static_cast<std::uint8_t>(number);
  platform::SetText(e.entryKey, "KEY " + n);
  platform::SetText(e.textD, "Sysop " + n);
  e.wordE = 7;
  e.wordF = static_cast<std::uint16_t>(1000 + number);
  for (int i = 0; i < 5; ++i) platform::SetText(e.textG[i], "Line " + std::to_string(i) + " of " + n);
  return e;
}
inline std::string EntryBytes(int number) { return support::Bytes(TestEntry(number).Encode()); }
// The record as a packet carries it: wordE 0.
inline std::string PacketRecord(int number) {
  std::string bytes = EntryBytes(number);
  bytes[146] = 0;
  bytes[147] = 0;
  return bytes;
}
inline std::string Entries(std::initializer_list<int> numbers, bool asPacket = false) {
  std::string out;
  for (int n : numbers) out += asPacket ? PacketRecord(n) : EntryBytes(n);
  return out;
}

// The host name the platform gives a file the program creates.
inline std::string LowerName(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// Member node 1:100/7 sending to 1:100/1 by default.
class OutboundNode {
 public:
  static constexpr char kRoot[] = "/bbs";
  static constexpr char kListDir[] = "/bbs/veldris";
  static constexpr char kDataDir[] = "/bbs/data";
  static constexpr char kNetmailDir[] = "/bbs/netmail";
  static constexpr char kModuleDir[] = "/bbs/tarnwick";

  OutboundNode() : clock({2001, 3, 5, 14, 7, 9}) {
    for (const char* d : {kListDir, kDataDir, kNetmailDir, kModuleDir, "/bbs/inbound", "/bbs/log"}) {
      fs.AddDirectory(d);
    }
    fs.SetCurrentDirectory(kModuleDir);
    platform::SetText(config.ownAddress, "1:100/7");
    platform::SetText(config.routeAddress, "1:100/1");
    platform::SetText(config.listDir, kListDir);
    platform::SetText(config.moduleDir, kModuleDir);
    platform::SetText(config.dataDir, kDataDir);
    platform::SetText(config.netmailDir, kNetmailDir);
    platform::SetText(config.inboundDir, "/bbs/inbound");
    platform::SetText(config.logDir, "/bbs/log");
    config.ownZone = 1;
    config.ownNet = 100;
    config.ownNode = 7;
    settings = config::DeriveRunSettings(config);
  }

  // The co-ordinator 1:100/1.
  void BecomeCoordinator() {
    config.coordinatorFlag = config::kFlagOn;
    platform::SetText(config.ownAddress, "1:100/1");
    config.ownNode = 1;
    settings = config::DeriveRunSettings(config);
  }
  void SetFlags(bool attach, bool direct) {
    config.attachFlag = attach ? config::kFlagOn : 0;
    config.directFlag = direct ? config::kFlagOn : 0;
  }

  static std::string In(std::string_view directory, std::string_view name) {
    return std::string(directory) + "/" + std::string(name);
  }
  std::optional<std::string> ListFile(std::string_view name) const { return fs.FileBytes(In(kListDir, name)); }
  std::optional<std::string> DataFile(std::string_view name) const { return fs.FileBytes(In(kDataDir, name)); }
  std::optional<std::string> Netmail(std::string_view name) const { return fs.FileBytes(In(kNetmailDir, name)); }
  std::optional<std::string> ModuleFile(std::string_view name) const { return fs.FileBytes(In(kModuleDir, name)); }

  // The host names of the files of a directory, sorted.
  std::vector<std::string> FilesIn(std::string_view directory) const {
    std::vector<std::string> names;
    std::string prefix = std::string(directory) + "/";
    for (const std::string& path : fs.HostFiles()) {
      if (path.compare(0, prefix.size(), prefix) == 0 && path.find('/', prefix.size()) == std::string::npos) {
        names.push_back(path.substr(prefix.size()));
      }
    }
    return names;
  }

  void WriteNodeTable(const std::vector<config::NodeEntry>& nodes) {
    fs.AddFile(In(kModuleDir, "veldnode.dat"), support::NodeTable(nodes));
  }

  std::string RowText(int row) const { return console.screen().RowText(row); }

  platform::MemoryFileSystem fs;
  platform::ScriptedTerminal terminal;
  platform::Console console{terminal};
  platform::FakeClock clock;
  support::RecordingLog log;
  config::ConfigRecord config;
  config::RunSettings settings;
  transport::RunContext context{fs, console, clock, log, config, settings};
};

}  // namespace tarnwick::outbound_test
