// A clock for tests: it says what it is told.
#pragma once

#include "platform/clock.h"

namespace tarnwick::platform {

class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalTime time = {}) : time_(time) {}
  LocalTime Now() override { return time_; }
  void Set(const LocalTime& time) { time_ = time; }

 private:
  LocalTime time_;
};

}  // namespace tarnwick::platform
