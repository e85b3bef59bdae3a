// The host's local time.
#pragma once

#include "platform/clock.h"

namespace tarnwick::platform {

class PosixClock : public Clock {
 public:
  // The local time now (the host's time zone, TZ included).
  LocalTime Now() override;
};

}  // namespace tarnwick::platform
