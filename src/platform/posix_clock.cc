#include "platform/posix_clock.h"

#include <time.h>

namespace tarnwick::platform {

LocalTime PosixClock::Now() {
  time_t now = ::time(nullptr);
  struct tm parts {};
  LocalTime local;
  if (::localtime_r(&now, &parts) == nullptr) return local;
  local.year = parts.tm_year + 1900;
  local.month = parts.tm_mon + 1;
  local.day = parts.tm_mday;
  local.hour = parts.tm_hour;
  local.minute = parts.tm_min;
  // A leap second shows as :59, as a DOS clock never shows :60.
  local.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
  return local;
}

}  // namespace tarnwick::platform
