// The local date and time.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::platform {

struct LocalTime {
  int year = 2000;  // four digits
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;     // 0..23
  int minute = 0;
  int second = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
};

// "mm-dd-yyyy"
std::string DateText(const LocalTime& time);
// "hh:mm:ss", 24-hour clock
std::string TimeText(const LocalTime& time);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back: the date of a day count.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);
void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day);

}  // namespace tarnwick::platform
