// The activity log as the exchange and the transport see it (TARNWICK.LOG,
// written by src/run).
#pragma once

#include <string_view>

#include "platform/status.h"

namespace tarnwick::transport {

class ActivityLogWriter {
 public:
  virtual ~ActivityLogWriter() = default;
  // One log line, the date and time read now; written to the file at once.
  virtual platform::Status WriteLogLine(std::string_view message) = 0;
};

}  // namespace tarnwick::transport
