// TARNWICK.CFG in the current directory: record 1 is the ConfigRecord. A
// file shorter than 2 bytes holds no configuration; one of 2 to 509 bytes
// reads as zero bytes past its end.
#pragma once

#include <optional>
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

// Record 1 of TARNWICK.CFG, made when missing; whatever follows it stays.
platform::Status WriteConfigFile(platform::FileSystem& fs, const ConfigRecord& record);

}  // namespace tarnwick::config
