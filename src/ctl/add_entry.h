// tarnwickctl add-entry: one list entry appended as the list door appends
// it, for trying a network before the door is installed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ctl/report.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::ctl {

struct NewEntry {
  std::string key;  // UTF-8 as typed
  // name=value pairs: textA textB byteC textD wordE wordF textG1..textG5.
  std::vector<std::pair<std::string, std::string>> fields;
  bool allowDuplicate = false;
};

// Appends the entry, one whole record at the end, to VELDRIS.DAT and then
// VELDRIS.IBT in the configured list directory (each created when missing,
// as the door does). Refused, with nothing written: no configuration, an
// empty or too long key or text, an unknown field, a number out of range,
// and (unless allowDuplicate) a key VELDRIS.DAT already holds.
platform::Result<Report> AddEntry(platform::FileSystem& fs, const NewEntry& entry);

}  // namespace tarnwick::ctl
