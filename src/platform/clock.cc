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

}  // namespace tarnwick::platform
