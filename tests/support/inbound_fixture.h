// Fixtures of the inbound run tests: configurations, and an in-process world
// (memory file system, screen model, fake clock, recording log) to run
// RunInbound in. The packets and tables they read come from
// support/record_images.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "exchange/exchange_runs.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "doubles/memory_file_system.h"
#include "platform/record_bytes.h"
#include "platform/terminal.h"
#include "support/recording_log.h"
#include "transport/run_context.h"
#include "doubles/fake_clock.h"
#include "doubles/scripted_terminal.h"

namespace tarnwick::inbound_test {

// A configuration of a node of zone 2, net 250, with the given directories.
inline config::ConfigRecord MakeConfig(std::int16_t ownNode, bool coordinator, std::string_view listDir,
                                       std::string_view inboundDir, std::string_view logDir) {
  config::ConfigRecord record;
  platform::SetText(record.ownAddress, "2:250/" + std::to_string(ownNode));
  platform::SetText(record.routeAddress, "2:250/1");
  platform::SetText(record.listDir, listDir);
  platform::SetText(record.moduleDir, logDir);
  platform::SetText(record.dataDir, listDir);
  platform::SetText(record.netmailDir, listDir);
  platform::SetText(record.inboundDir, inboundDir);
  platform::SetText(record.logDir, logDir);
  record.coordinatorFlag = coordinator ? config::kFlagOn : 0;
  record.ownZone = 2;
  record.ownNet = 250;
  record.ownNode = ownNode;
  platform::SetText(record.sysopName, "Test Sysop");
  platform::SetText(record.bbsName, "Test Board");
  return record;
}

// One node's files in memory: the inbound directory /bbs/inbound, the list
// directory /bbs/list (configured in DOS form), TARNWICK's own directory
// /bbs/tarnwick as the current one.
class InboundWorld {
 public:
  static constexpr char kInbound[] = "/bbs/inbound";
  static constexpr char kList[] = "/bbs/list";
  static constexpr char kHome[] = "/bbs/tarnwick";

  InboundWorld(std::int16_t ownNode, bool coordinator)
      : config_(MakeConfig(ownNode, coordinator, "C:\\BBS\\LIST", "\\bbs\\inbound", "C:\\BBS\\TARNWICK")),
        settings_(config::DeriveRunSettings(config_)) {
    fs.AddDirectory(kInbound);
    fs.AddDirectory(kList);
    fs.AddDirectory(kHome);
    fs.SetCurrentDirectory(kHome);
  }

  void AddInbound(std::string_view hostName, std::string_view bytes) {
    fs.AddFile(std::string(kInbound) + "/" + std::string(hostName), bytes);
  }
  void AddList(std::string_view hostName, std::string_view bytes) {
    fs.AddFile(std::string(kList) + "/" + std::string(hostName), bytes);
  }
  std::optional<std::string> Inbound(std::string_view hostName) const {
    return fs.FileBytes(std::string(kInbound) + "/" + std::string(hostName));
  }
  std::optional<std::string> List(std::string_view hostName) const {
    return fs.FileBytes(std::string(kList) + "/" + std::string(hostName));
  }
  std::optional<std::string> Home(std::string_view hostName) const {
    return fs.FileBytes(std::string(kHome) + "/" + std::string(hostName));
  }

  // One "-IBBSIN" run over `fileSystem` (the memory one, or a wrapper of it).
  platform::Status Run(platform::FileSystem& fileSystem) {
    transport::RunContext context{fileSystem, console, clock, log, config_, settings_};
    return exchange::RunInbound(context);
  }
  platform::Status Run() { return Run(fs); }

  // The text of `width` cells from row, column (blanks kept).
  std::string CellsText(int row, int column, int width) const {
    std::string text;
    for (int c = column; c < column + width; ++c)
      text += static_cast<char>(console.screen().At(row, c).character);
    return text;
  }
  // Whether `width` cells from row, column all have `colour`.
  bool CellsInColour(int row, int column, int width, int colour) const {
    for (int c = column; c < column + width; ++c) {
      if (console.screen().At(row, c).colour != colour) return false;
    }
    return true;
  }

  platform::MemoryFileSystem fs;
  platform::ScriptedTerminal terminal;
  platform::Console console{terminal};
  platform::FakeClock clock;
  support::RecordingLog log;

 private:
  config::ConfigRecord config_;
  config::RunSettings settings_;
};

}  // namespace tarnwick::inbound_test
