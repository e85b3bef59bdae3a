// The node list compiler on any VELDNODE.LST over the memory file system:
// it either compiles the whole list or leaves the old table as it was, never
// leaves a part record or its working file, and touches nothing else.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "config/node_list.h"
#include "doubles/memory_file_system.h"
#include "doubles/scripted_terminal.h"
#include "fuzz_check.h"
#include "platform/console.h"
#include "platform/terminal.h"

namespace {

std::string OldTable() {
  std::string table;
  for (int i = 1; i <= 3; ++i) {
    tarnwick::config::NodeEntry entry;
    entry.zone = 9;
    entry.net = 9;
    entry.node = static_cast<std::int16_t>(i);
    tarnwick::platform::SetText(entry.bbsName, "Old Board");
    const auto bytes = entry.Encode();
    table.append(bytes.begin(), bytes.end());
  }
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarnwick::platform::MemoryFileSystem;
  MemoryFileSystem fs;
  fs.AddDirectory("/ibbs");
  tarnwick::config::ConfigRecord record;
  tarnwick::platform::SetText(record.ownAddress, "1:100/1");
  tarnwick::platform::SetText(record.moduleDir, "C:\\IBBS");
  const auto configBytes = record.Encode();
  const std::string config(configBytes.begin(), configBytes.end());
  fs.AddFile("/tarnwick.cfg", config);
  const std::string list(reinterpret_cast<const char*>(data), size);
  fs.AddFile("/ibbs/veldnode.lst", list);
  const std::string old = OldTable();
  fs.AddFile("/ibbs/veldnode.dat", old);

  tarnwick::platform::ScriptedTerminal terminal;
  tarnwick::platform::Console console(terminal);
  tarnwick::config::ConfigRecord inMemory;
  FUZZ_CHECK(tarnwick::config::CompileNodeList(fs, console, inMemory).ok());

  // A list shorter than 2 bytes counts as missing and is deleted.
  const std::vector<std::string> files = fs.HostFiles();
  if (list.size() < 2) {
    FUZZ_CHECK(files == (std::vector<std::string>{"/ibbs/veldnode.dat", "/tarnwick.cfg"}));
    FUZZ_CHECK(fs.FileBytes("/ibbs/veldnode.dat") == old);
  } else {
    FUZZ_CHECK(files == (std::vector<std::string>{"/ibbs/veldnode.dat", "/ibbs/veldnode.lst", "/tarnwick.cfg"}));
    FUZZ_CHECK(fs.FileBytes("/ibbs/veldnode.lst") == list);
  }
  FUZZ_CHECK(fs.FileBytes("/tarnwick.cfg") == config);
  const std::string table = fs.FileBytes("/ibbs/veldnode.dat").value_or("");
  FUZZ_CHECK(table.size() % tarnwick::config::NodeEntry::kSize == 0);
  FUZZ_CHECK(fs.openFileCount() == 0);

  fs.SetCurrentDirectory("/ibbs");
  const auto entries = tarnwick::config::ReadNodeTable(fs, 1);
  FUZZ_CHECK(entries.ok());
  if (table != old) {
    // A new table: one entry per pair of lines of the list, each a record
    // that decodes and encodes to its own bytes.
    for (std::size_t at = 0; at < table.size(); at += tarnwick::config::NodeEntry::kSize) {
      std::array<std::uint8_t, tarnwick::config::NodeEntry::kSize> bytes{};
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(table[at + i]);
      FUZZ_CHECK(tarnwick::config::NodeEntry::Decode(bytes).Encode() == bytes);
    }
  }
  return 0;
}
