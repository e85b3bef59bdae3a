// An activity log for in-process runs that keeps every message in order,
// so that a test can compare what a run logged without a log file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exchange/run_context.h"
#include "platform/status.h"

namespace tarnwick::support {

class RecordingLog : public transport::ActivityLogWriter {
 public:
  platform::Status WriteLogLine(std::string_view message) override {
    lines.emplace_back(message);
    return platform::Status::Ok();
  }
  std::vector<std::string> lines;
};

}  // namespace tarnwick::support
