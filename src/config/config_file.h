// TARNWICK.CFG in the current directory: record 1 is the ConfigRecord. A
// file shorter than 2 bytes holds no configuration; one of 2 to 509 bytes
// reads as zero bytes past its end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_record.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::config {

// The shortest TARNWICK.CFG that holds a configuration.
inline constexpr std::size_t kShortestConfigFile = 2;

// Record 1 of TARNWICK.CFG, or nothing when it holds no configuration. An
// existing file is opened for reading only. With Creation::kIfMissing a
// missing file is made empty (and holds none); with kMustExist a missing
// file holds none and nothing is made.
platform::Result<std::optional<ConfigRecord>> ReadConfigFile(platform::FileSystem& fs, platform::Creation creation);

// The same for the bytes of a TARNWICK.CFG read by another way.
std::optional<ConfigRecord> DecodeConfigFile(std::string_view bytes);

// What makes a TARNWICK.CFG that holds a configuration (2 bytes or more)
// unfit to run with: it is cut short of its 510 bytes (the settings past
// its end would read as zero bytes), or a directory field holds a byte no
// path holds (a zero byte or another control byte). One problem, the first.
struct ConfigProblem {
  std::string code;  // "config-short" or "config-damaged"
  std::string what;  // "TARNWICK.CFG holds 200 of its 510 bytes"
  std::string why;   // what a run would make of it
  std::string mend;  // what to do
  std::uint64_t length = 0;
};
// Which directory fields count: those an exchange run opens files in (C, E,
// F, G and H), or every one the setup shows (D, where the setup compiles
// the node table, too).
enum class ConfigUse { kExchangeRun, kEveryItem };
std::optional<ConfigProblem> FindConfigProblem(std::string_view bytes, ConfigUse use);
// FindConfigProblem of the TARNWICK.CFG in the current directory, read
// without creating or changing it (nothing when it is missing or holds no
// configuration).
platform::Result<std::optional<ConfigProblem>> ReadConfigProblem(platform::FileSystem& fs, ConfigUse use);

// Record 1 of TARNWICK.CFG, made when missing; whatever follows it stays.
platform::Status WriteConfigFile(platform::FileSystem& fs, const ConfigRecord& record);

}  // namespace tarnwick::config
