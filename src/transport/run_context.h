// What an exchange run works with: the platform, the loaded configuration,
// the activity log and the run-wide message numbers.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/config_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::transport {

// The activity log as the exchange sees it (TARNWICK.LOG, written by src/run).
class ActivityLogWriter {
 public:
  virtual ~ActivityLogWriter() = default;
  // One log line, the date and time read now; written to the file at once.
  virtual platform::Status WriteLogLine(std::string_view message) = 0;
};

// The largest number an 8.3 message file name (<n>.MSG) holds.
inline constexpr std::int32_t kLargestMessageNumber = 99999999;

// Run-wide message numbers (never reset during a run).
struct MessageNumbers {
  std::int32_t highest = 0;  // largest number seen by any scan of this run
  std::int32_t current = 0;  // the last message written, or scan result
};

struct RunContext {
  platform::FileSystem& fs;
  platform::Console& console;
  platform::Clock& clock;
  ActivityLogWriter& log;
  const config::ConfigRecord& config;
  const config::RunSettings& settings;
  MessageNumbers messageNumbers{};
};

}  // namespace tarnwick::transport
