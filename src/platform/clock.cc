/*
 * Formats local times as fixed-width text and converts between dates and day counts. For valid
 * dates the two conversions are inverses: both start the year on 1 March, so that a leap day comes
 * last and shifts no month. Both split time into eras of 400 years, or 146097 days, after which
 * the calendar repeats.
 */
#include "platform/clock.h"

namespace tarnwick::platform {
namespace {

// `value` in exactly `width` digits, zero-filled; the low digits if longer.
std::string Digits(int value, int width) {
  if (value < 0) value = 0;
  std::string text(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return text;
}

}  // namespace

std::string DateText(const LocalTime& time) {
  return Digits(time.month, 2) + "-" + Digits(time.day, 2) + "-" + Digits(time.year, 4);
}

std::string TimeText(const LocalTime& time) {
  return Digits(time.hour, 2) + ":" + Digits(time.minute, 2) + ":" + Digits(time.second, 2);
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (the civil-calendar algorithms of H. Hinnant, public domain).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted to round down: -1 gives era -1,
  // year of era 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // March counts as month 0: 1 April gives (153 * 1 + 2) / 5 = 31.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Leap days are taken out before dividing: the era's last day, 146096, becomes 145999 and so
  // year 399, not 400.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace tarnwick::platform
