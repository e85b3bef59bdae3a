// Fixtures of the inbound run tests: list entries, packets, category tables,
// node tables and configurations as bytes, and an in-process world (memory
// file system, screen model, fake clock, recording log) to run RunInbound in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "config/node_list.h"
#include "exchange/exchange_runs.h"
#include "listdata/category_table.h"
#include "listdata/list_entry.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/memory_file_system.h"
#include "platform/record_bytes.h"
#include "platform/terminal.h"
#include "transport/run_context.h"

namespace tarnwick::inbound_test {

template <std::size_t N>
std::string Bytes(const std::array<std::uint8_t, N>& image) {
  return std::string(image.begin(), image.end());
}

// An entry as the list door writes it: blank-padded texts, `key` as its key.
inline listdata::ListEntry MakeEntry(std::string_view key, std::uint16_t wordF = 1) {
  listdata::ListEntry entry;
  platform::SetText(entry.textA, "Board of " + std::string(key));
  platform::SetText(entry.textB, "555-0100");
  entry.byteC = 'Y';
  platform::SetText(entry.entryKey, key);
  platform::SetText(entry.textD, "Sysop " + std::string(key));
  entry.wordF = wordF;
  for (auto& text : entry.textG) platform::SetText(text, "line of " + std::string(key));
  return entry;
}

inline std::string EntryBytes(const listdata::ListEntry& entry) { return Bytes(entry.Encode()); }

// The bytes of a file of entries with the given keys, in order.
inline std::string EntryFile(const std::vector<std::string>& keys) {
  std::string bytes;
  for (const std::string& key : keys) bytes += EntryBytes(MakeEntry(key));
  return bytes;
}

// The keys of a file of entries (whole records), trailing blanks removed.
inline std::vector<std::string> KeysOf(std::string_view bytes) {
  std::vector<std::string> keys;
  for (std::size_t offset = 0; offset + listdata::ListEntry::kSize <= bytes.size();
       offset += listdata::ListEntry::kSize) {
    keys.emplace_back(platform::TrimRight(bytes.substr(offset + 46, 60)));
  }
  return keys;
}

// A category table of `records` records whose texts are marked with `mark`.
inline std::string CategoryFile(std::string_view mark, int records = listdata::kCategoryCount) {
  std::string bytes;
  for (int r = 1; r <= records; ++r) {
    listdata::CategoryEntry entry;
    platform::SetText(entry.categoryText, std::string(mark) + " category " + std::to_string(r));
    entry.categoryWord = static_cast<std::uint16_t>(r);
    bytes += Bytes(entry.Encode());
  }
  return bytes;
}

inline config::NodeEntry MakeNode(std::int16_t zone, std::int16_t net, std::int16_t node) {
  config::NodeEntry entry;
  entry.zone = zone;
  entry.net = net;
  entry.node = node;
  platform::SetText(entry.bbsName, "Node " + std::to_string(node));
  return entry;
}

inline std::string NodeTable(const std::vector<config::NodeEntry>& nodes) {
  std::string bytes;
  for (const config::NodeEntry& node : nodes) bytes += Bytes(node.Encode());
  return bytes;
}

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

// Keeps every message logged, in order.
class RecordingLog : public transport::ActivityLogWriter {
 public:
  platform::Status WriteLogLine(std::string_view message) override {
    lines.emplace_back(message);
    return platform::Status::Ok();
  }
  std::vector<std::string> lines;
};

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
  RecordingLog log;

 private:
  config::ConfigRecord config_;
  config::RunSettings settings_;
};

}  // namespace tarnwick::inbound_test
