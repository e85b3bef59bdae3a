/*
 * Translates between the 510-byte image of a configuration record and its fields, and turns a
 * record into the strings and role flag a run works with. Decode and Encode share one table of
 * offsets and mirror each other field by field, so a field added or moved has to change in both.
 * Text stays at its stored width in the record; trimming happens only in the Derive functions,
 * whose results are not written back.
 */
#include "config/config_record.h"

#include <string_view>

namespace tarnwick::config {
namespace {

// Field offsets, in file order.
constexpr std::size_t kOwnAddress = 0;
// Each offset is the one before plus that field's width: 0 + 35 = 35, 35 + 35 = 70, 70 + 60 = 130.
constexpr std::size_t kRouteAddress = 35;
constexpr std::size_t kListDir = 70;
constexpr std::size_t kModuleDir = 130;
constexpr std::size_t kDataDir = 190;
constexpr std::size_t kNetmailDir = 250;
constexpr std::size_t kInboundDir = 310;
constexpr std::size_t kLogDir = 370;
constexpr std::size_t kAttachFlag = 430;
constexpr std::size_t kReserved = 431;
constexpr std::size_t kDirectFlag = 432;
constexpr std::size_t kCoordinatorFlag = 433;
constexpr std::size_t kOwnZone = 434;
constexpr std::size_t kOwnNet = 436;
constexpr std::size_t kOwnNode = 438;
constexpr std::size_t kSysopName = 440;
constexpr std::size_t kBbsName = 475;
// Ties the end of the last field to the record size: 475 + 35 = 510.
static_assert(kBbsName + 35 == ConfigRecord::kSize);

}  // namespace

// The text fields start as zero bytes, not blanks: a record that was never
// read is 510 zero bytes, like a fresh buffer of the file.
ConfigRecord::ConfigRecord() = default;

ConfigRecord ConfigRecord::Decode(std::span<const std::uint8_t, kSize> bytes) {
  ConfigRecord r;
  platform::GetText(bytes, kOwnAddress, r.ownAddress);
  platform::GetText(bytes, kRouteAddress, r.routeAddress);
  platform::GetText(bytes, kListDir, r.listDir);
  platform::GetText(bytes, kModuleDir, r.moduleDir);
  platform::GetText(bytes, kDataDir, r.dataDir);
  platform::GetText(bytes, kNetmailDir, r.netmailDir);
  platform::GetText(bytes, kInboundDir, r.inboundDir);
  platform::GetText(bytes, kLogDir, r.logDir);
  r.attachFlag = bytes[kAttachFlag];
  r.reserved = bytes[kReserved];
  r.directFlag = bytes[kDirectFlag];
  r.coordinatorFlag = bytes[kCoordinatorFlag];
  // Two bytes, low one first, read as signed: 01 00 gives 1 and FF FF gives -1.
  r.ownZone = platform::GetLe16s(bytes, kOwnZone);
  r.ownNet = platform::GetLe16s(bytes, kOwnNet);
  r.ownNode = platform::GetLe16s(bytes, kOwnNode);
  platform::GetText(bytes, kSysopName, r.sysopName);
  platform::GetText(bytes, kBbsName, r.bbsName);
  return r;
}

// The three numbers go out as they stand and are not worked out from ownAddress here, so a caller
// that changes the address must set them first.
std::array<std::uint8_t, ConfigRecord::kSize> ConfigRecord::Encode() const {
  std::array<std::uint8_t, kSize> bytes{};
  platform::PutText(bytes, kOwnAddress, ownAddress);
  platform::PutText(bytes, kRouteAddress, routeAddress);
  platform::PutText(bytes, kListDir, listDir);
  platform::PutText(bytes, kModuleDir, moduleDir);
  platform::PutText(bytes, kDataDir, dataDir);
  platform::PutText(bytes, kNetmailDir, netmailDir);
  platform::PutText(bytes, kInboundDir, inboundDir);
  platform::PutText(bytes, kLogDir, logDir);
  bytes[kAttachFlag] = attachFlag;
  bytes[kReserved] = reserved;
  bytes[kDirectFlag] = directFlag;
  bytes[kCoordinatorFlag] = coordinatorFlag;
  platform::PutLe16s(bytes, kOwnZone, ownZone);
  platform::PutLe16s(bytes, kOwnNet, ownNet);
  platform::PutLe16s(bytes, kOwnNode, ownNode);
  platform::PutText(bytes, kSysopName, sysopName);
  platform::PutText(bytes, kBbsName, bbsName);
  return bytes;
}

// The table is static, so the reference stays valid after the call. A caller reaches the field of
// an item in any record with record.*item.field.
const std::array<DirectoryItem, kDirectoryItemCount>& DirectoryItems() {
  static constexpr std::array<DirectoryItem, kDirectoryItemCount> kItems = {{
      {'C', "VELDRIS Path", "listDir", &ConfigRecord::listDir},
      {'D', "IBBS Path", "moduleDir", &ConfigRecord::moduleDir},
      {'E', "Data Path", "dataDir", &ConfigRecord::dataDir},
      {'F', "*.MSG Path", "netmailDir", &ConfigRecord::netmailDir},
      {'G', "File Path", "inboundDir", &ConfigRecord::inboundDir},
      {'H', "Logs Path", "logDir", &ConfigRecord::logDir},
  }};
  return kItems;
}

// The strings are copies, so a later change to the record does not reach settings already derived.
RunSettings DeriveRunSettings(const ConfigRecord& record) {
  RunSettings settings;
  settings.coordinatorMode = CoordinatorFlagOn(record.coordinatorFlag);
  settings.routeAddress = platform::TrimmedText(record.routeAddress);
  settings.ownAddress = platform::TrimmedText(record.ownAddress);
  settings.paths = DeriveRunPaths(record);
  return settings;
}

// Fields are named one by one rather than taken from DirectoryItems, so a new directory has to be
// added in both places.
RunPaths DeriveRunPaths(const ConfigRecord& record) {
  RunPaths paths;
  paths.listDir = DirectoryText(record.listDir);
  paths.moduleDir = DirectoryText(record.moduleDir);
  paths.dataDir = DirectoryText(record.dataDir);
  paths.netmailDir = DirectoryText(record.netmailDir);
  paths.inboundDir = DirectoryText(record.inboundDir);
  paths.logDir = DirectoryText(record.logDir);
  return paths;
}

}  // namespace tarnwick::config
