// SetupSettings: the setup's working copy of TARNWICK.CFG, read when the
// configuration menu is entered and written by its Q.
#pragma once

#include <cstdint>
#include <string>

#include "config/config_record.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::config {

struct SetupSettings {
  // Texts of any length: as typed, or as read (the field's full width,
  // trailing blanks included).
  std::string ownAddress;
  std::string routeAddress;
  std::string listDir;
  std::string moduleDir;
  std::string dataDir;
  std::string netmailDir;
  std::string inboundDir;
  std::string logDir;
  std::string sysopName;
  std::string bbsName;
  // The FlagByte values as read; the setup toggles only 0 and 5.
  std::uint8_t attachFlag = 0;
  std::uint8_t directFlag = 0;
  std::uint8_t coordinatorFlag = 0;
  // The record as last read from TARNWICK.CFG (shared with the node list
  // compiler); what the texts and flags do not cover, `reserved`, is saved
  // from here. Starts as 510 zero bytes.
  ConfigRecord record;

  // The text of a directory item (one of DirectoryItems()).
  std::string& Directory(const DirectoryItem& item);
};

// The values the setup starts from when there is no configuration. The
// record in memory is left as it is.
void TakeDefaultSettings(SetupSettings& settings);

// Fills the texts and flags from record 1 of TARNWICK.CFG (current
// directory), or from the defaults when the file is shorter than 2 bytes;
// a file of 2 to 509 bytes reads as zeros past its end.
platform::Status ReadSetupSettings(platform::FileSystem& fs, SetupSettings& settings);

enum class SaveOutcome {
  kSaved,
  // The own address holds a number outside -32768..32767: nothing was
  // written and the record in memory is unchanged.
  kOwnAddressOutOfRange,
};

// Stores the texts (blank-padded, cut at their widths), the flags and the
// parse of `ownAddress` into the record and writes it as record 1 of
// TARNWICK.CFG. File failures are errors; an address that cannot be stored
// is an outcome, for the setup to show.
platform::Result<SaveOutcome> SaveSetupSettings(platform::FileSystem& fs, SetupSettings& settings);

}  // namespace tarnwick::config
