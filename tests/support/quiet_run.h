// The screen and log of a run context a test builds only to write a
// node's files the way a run does: nothing is shown or logged.
#pragma once

#include <string_view>

#include "exchange/run_context.h"
#include "platform/status.h"

namespace tarnwick::support {

class NoDisplay : public exchange::StatusDisplay {
 public:
  void ShowMemberTitle(std::string_view) override {}
  void ShowCoordinatorTitle(std::string_view) override {}
  void ClearCoordinatorTitle() override {}
  void ShowListCount(std::string_view) override {}
  void ShowCoordinatorListCount(std::string_view) override {}
  void ShowNew(std::string_view) override {}
  void ShowDuplicates(std::string_view) override {}
  void ShowDestination(std::string_view) override {}
};

class NoLog : public transport::ActivityLogWriter {
 public:
  platform::Status WriteLogLine(std::string_view) override { return platform::Status::Ok(); }
};

}  // namespace tarnwick::support
