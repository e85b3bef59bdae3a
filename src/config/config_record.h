// TARNWICK.CFG: one 510-byte ConfigRecord, numbers little-endian.
//
//   offset width field            setup item
//   0      35    ownAddress       A   zone:net/node of this node
//   35     35    routeAddress     B   where a member node sends its packets
//   70     60    listDir          C   VELDRIS.DAT, VELDRIS.IBT, VELDRIS.GRP
//   130    60    moduleDir        D   VELDNODE.LST, VELDNODE.DAT
//   190    60    dataDir          E   outbound packets
//   250    60    netmailDir       F   *.MSG
//   310    60    inboundDir       G   received files
//   370    60    logDir           H   TARNWICK.LOG
//   430    1     attachFlag       I   FlagByte: 5 = crash
//   431    1     reserved             written back as read
//   432    1     directFlag       J   FlagByte
//   433    1     coordinatorFlag  K   FlagByte
//   434    2     ownZone              signed, derived on save
//   436    2     ownNet               signed, derived on save
//   438    2     ownNode              signed, derived on save
//   440    35    sysopName        L
//   475    35    bbsName          M
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/record_bytes.h"

namespace tarnwick::config {

inline constexpr char kConfigFileName[] = "TARNWICK.CFG";
inline constexpr std::uint8_t kFlagOn = 5;
// Whether a stored co-ordinator flag (item K) makes this node the
// co-ordinator: kFlagOn, and no other byte. The runs, the setup and
// tarnwickctl all take the role by this.
constexpr bool CoordinatorFlagOn(std::uint8_t coordinatorFlag) { return coordinatorFlag == kFlagOn; }
// The width of each directory field (items C to H).
inline constexpr std::size_t kDirectoryWidth = 60;

struct ConfigRecord {
  static constexpr std::size_t kSize = 510;

  platform::FixedText<35> ownAddress{};
  platform::FixedText<35> routeAddress{};
  platform::FixedText<kDirectoryWidth> listDir{};
  platform::FixedText<kDirectoryWidth> moduleDir{};
  platform::FixedText<kDirectoryWidth> dataDir{};
  platform::FixedText<kDirectoryWidth> netmailDir{};
  platform::FixedText<kDirectoryWidth> inboundDir{};
  platform::FixedText<kDirectoryWidth> logDir{};
  std::uint8_t attachFlag = 0;
  std::uint8_t reserved = 0;
  std::uint8_t directFlag = 0;
  std::uint8_t coordinatorFlag = 0;
  std::int16_t ownZone = 0;
  std::int16_t ownNet = 0;
  std::int16_t ownNode = 0;
  platform::FixedText<35> sysopName{};
  platform::FixedText<35> bbsName{};

  // A record of 510 zero bytes.
  ConfigRecord();
  static ConfigRecord Decode(std::span<const std::uint8_t, kSize> bytes);
  std::array<std::uint8_t, kSize> Encode() const;
};

// A directory item of the configuration: the letter and the label the
// setup's menu shows it by (and every message about it names it by), the
// name of its field and the field itself.
struct DirectoryItem {
  char letter;
  const char* label;      // "VELDRIS Path"
  const char* fieldName;  // "listDir"
  platform::FixedText<kDirectoryWidth> ConfigRecord::*field;
};
inline constexpr std::size_t kDirectoryItemCount = 6;

// Items C to H, in the menu's order (which is the record's).
const std::array<DirectoryItem, kDirectoryItemCount>& DirectoryItems();

// A directory field as the run uses it: platform::DirectoryText, the
// blanks around the typed path cut.
inline std::string DirectoryText(std::string_view typed) { return std::string(platform::DirectoryText(typed)); }
template <std::size_t N>
std::string DirectoryText(const platform::FixedText<N>& field) {
  return DirectoryText(std::string_view(field.data(), N));
}

// The run's directories, each DirectoryText of its field.
struct RunPaths {
  std::string listDir;     // C: VELDRIS.DAT, VELDRIS.IBT, VELDRIS.GRP
  std::string moduleDir;   // D: VELDNODE.LST, VELDNODE.DAT
  std::string dataDir;     // E: outbound packets
  std::string netmailDir;  // F: *.MSG
  std::string inboundDir;  // G: received files
  std::string logDir;      // H: TARNWICK.LOG
};

RunPaths DeriveRunPaths(const ConfigRecord& record);

// Derived once at the start of an exchange run.
struct RunSettings {
  bool coordinatorMode = false;  // coordinatorFlag == 5
  std::string routeAddress;      // trailing blanks removed
  std::string ownAddress;        // trailing blanks removed
  RunPaths paths;
};

RunSettings DeriveRunSettings(const ConfigRecord& record);

}  // namespace tarnwick::config
