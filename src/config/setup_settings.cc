#include "config/setup_settings.h"

#include <optional>

#include "config/config_file.h"
#include "config/ftn_address.h"

namespace tarnwick::config {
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
  const ConfigRecord& record = settings.record = *read;
  settings.ownAddress = platform::FieldText(record.ownAddress);
  settings.routeAddress = platform::FieldText(record.routeAddress);
  settings.listDir = platform::FieldText(record.listDir);
  settings.moduleDir = platform::FieldText(record.moduleDir);
  settings.dataDir = platform::FieldText(record.dataDir);
  settings.netmailDir = platform::FieldText(record.netmailDir);
  settings.inboundDir = platform::FieldText(record.inboundDir);
  settings.logDir = platform::FieldText(record.logDir);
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

  ConfigRecord record = settings.record;
  platform::SetText(record.ownAddress, settings.ownAddress);
  platform::SetText(record.routeAddress, settings.routeAddress);
  platform::SetText(record.listDir, settings.listDir);
  platform::SetText(record.moduleDir, settings.moduleDir);
  platform::SetText(record.dataDir, settings.dataDir);
  platform::SetText(record.netmailDir, settings.netmailDir);
  platform::SetText(record.inboundDir, settings.inboundDir);
  platform::SetText(record.logDir, settings.logDir);
  record.attachFlag = settings.attachFlag;
  record.directFlag = settings.directFlag;
  record.coordinatorFlag = settings.coordinatorFlag;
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
