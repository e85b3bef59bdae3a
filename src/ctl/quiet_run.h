// The screen, log and clock of a run context that tarnwickctl builds only to
// ask the mailer convention about a packet: nothing is shown, logged or timed.
#pragma once

#include <string_view>

#include "platform/clock.h"
#include "platform/status.h"
#include "transport/run_context.h"

namespace tarnwick::ctl {

class NoDisplay : public transport::StatusDisplay {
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

class NoClock : public platform::Clock {
 public:
  platform::LocalTime Now() override { return {}; }
};

}  // namespace tarnwick::ctl
