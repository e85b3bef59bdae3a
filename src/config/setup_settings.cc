/*
 * Moves the setup's settings between the configuration file and the strings and flags that the
 * setup edits. Reading fills them from the record, or from built-in defaults when the file gives
 * none. Saving goes the other way, on top of the record last read, and replaces that record only
 * once the write has succeeded. Both directions walk the same list of directory items and find the
 * string of each through one table of member pointers.
 */
#include "config/setup_settings.h"

#include <iterator>
#include <optional>
#include <utility>

#include "config/config_file.h"
#include "config/ftn_address.h"

namespace tarnwick::config {

// The item's pointer to member is compared with each row, and the result is a reference into this
// object, so callers can assign through it as well as read it.
std::string& SetupSettings::Directory(const DirectoryItem& item) {
  const std::pair<platform::FixedText<kDirectoryWidth> ConfigRecord::*, std::string SetupSettings::*> texts[] = {
      {&ConfigRecord::listDir, &SetupSettings::listDir},       {&ConfigRecord::moduleDir, &SetupSettings::moduleDir},
      {&ConfigRecord::dataDir, &SetupSettings::dataDir},       {&ConfigRecord::netmailDir, &SetupSettings::netmailDir},
      {&ConfigRecord::inboundDir, &SetupSettings::inboundDir}, {&ConfigRecord::logDir, &SetupSettings::logDir},
  };
  // A row missing here stops the build; without this check its item would quietly share the text
  // of listDir.
  static_assert(std::size(texts) == kDirectoryItemCount);
  for (const auto& [field, text] : texts) {
    if (item.field == field) return this->*text;
  }
  // Every directory field of the record has its text above.
  return listDir;
}

void TakeDefaultSettings(SetupSettings& settings) {
  settings.ownAddress = "0:0/0";
  settings.routeAddress = "0:0/0";
  settings.listDir = "C:\\VELDRIS";
  settings.moduleDir = "C:\\VELDRIS\\IBBS";
  settings.dataDir = "C:\\VELDRIS\\IBBS\\DATA";
  settings.netmailDir = "C:\\FD\\NETMAIL";
  settings.inboundDir = "C:\\FD\\FILE";
  settings.logDir = "C:\\VELDRIS\\IBBS\\LOG";
  settings.attachFlag = 0;
  settings.directFlag = 0;
  settings.coordinatorFlag = 0;
  settings.sysopName = "Full SysOp Name";
  settings.bbsName = "BBS Name";
}

platform::Status ReadSetupSettings(platform::FileSystem& fs, SetupSettings& settings) {
  TW_ASSIGN_OR_RETURN(std::optional<ConfigRecord> read, ReadConfigFile(fs, platform::Creation::kIfMissing));
  if (!read) {
    TakeDefaultSettings(settings);
    return platform::Status::Ok();
  }
  // The whole record is kept, not just the texts, because a later save starts from it.
  const ConfigRecord& record = settings.record = *read;
  settings.ownAddress = platform::FieldText(record.ownAddress);
  settings.routeAddress = platform::FieldText(record.routeAddress);
  for (const DirectoryItem& item : DirectoryItems()) settings.Directory(item) = platform::FieldText(record.*item.field);
  settings.attachFlag = record.attachFlag;
  settings.directFlag = record.directFlag;
  settings.coordinatorFlag = record.coordinatorFlag;
  settings.sysopName = platform::FieldText(record.sysopName);
  settings.bbsName = platform::FieldText(record.bbsName);
  return platform::Status::Ok();
}

platform::Result<SaveOutcome> SaveSetupSettings(platform::FileSystem& fs, SetupSettings& settings) {
  // The address is parsed before anything is stored, so that a refused save
  // leaves both the file and the record in memory as they were.
  platform::Result<FtnAddress> own = ParseFtnAddress(settings.ownAddress);
  if (!own.ok()) return SaveOutcome::kOwnAddressOutOfRange;

  // Working on a copy carries `reserved` over as it was read, and a failed write then leaves
  // settings.record untouched.
  ConfigRecord record = settings.record;
  platform::SetText(record.ownAddress, settings.ownAddress);
  platform::SetText(record.routeAddress, settings.routeAddress);
  for (const DirectoryItem& item : DirectoryItems()) platform::SetText(record.*item.field, settings.Directory(item));
  record.attachFlag = settings.attachFlag;
  record.directFlag = settings.directFlag;
  record.coordinatorFlag = settings.coordinatorFlag;
  // The numbers always follow the address text: 2:250/10 is stored as zone 2, net 250 and node 10
  // beside it.
  record.ownZone = own->zone;
  record.ownNet = own->net;
  record.ownNode = own->node;
  platform::SetText(record.sysopName, settings.sysopName);
  platform::SetText(record.bbsName, settings.bbsName);

  TW_RETURN_IF_ERROR(WriteConfigFile(fs, record));
  settings.record = record;
  return SaveOutcome::kSaved;
}

}  // namespace tarnwick::config
