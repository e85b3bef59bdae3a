#include "platform/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarnwick::platform {
namespace {

// The digits of |value| rounded to `significant` digits, and the power of ten
// of the first one, taken from the C library's correctly rounded conversion.
struct Digits {
  std::string digits;  // trailing zeros removed, at least one digit
  int exponent = 0;    // value = 0.d1d2d3... * 10^(exponent + 1)
};

Digits RoundedDigits(double magnitude, int significant) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*e", significant - 1, magnitude);
  // buffer: d.ddddde[+-]xx
  Digits out;
  const char* p = buffer;
  for (; *p != 'e'; ++p) {
    if (*p != '.') out.digits += *p;
  }
  out.exponent = std::atoi(p + 1);
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

}  // namespace

std::string NumberText(double value, Precision precision) {
  // The counters shown on the screen and in the log are single precision: the
  // value is first rounded to a float, so 500 / 450 shows as 1.111111 and not as
  // a double's longer tail.
  if (precision == Precision::kSingle) value = static_cast<float>(value);
  if (!std::isfinite(value)) return value < 0 ? "-0" : " 0";

  std::string text = value < 0 ? "-" : " ";
  const double magnitude = std::fabs(value);
  const int significant = precision == Precision::kSingle ? 7 : 16;

  if (magnitude == std::floor(magnitude)) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", magnitude);
    return text + buffer;
  }

  const Digits d = RoundedDigits(magnitude, significant);
  const int length = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    // Below 1: no digit before the point.
    text += '.';
    text.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    text += d.digits;
  } else if (d.exponent + 1 >= length) {
    // Rounding left no fraction (2.9999999 in single precision is 3).
    text += d.digits;
    text.append(static_cast<std::size_t>(d.exponent + 1 - length), '0');
  } else {
    text += d.digits.substr(0, static_cast<std::size_t>(d.exponent + 1));
    text += '.';
    text += d.digits.substr(static_cast<std::size_t>(d.exponent + 1));
  }
  return text;
}

std::optional<std::int64_t> DigitsValue(std::string_view text, std::size_t mostDigits) {
  if (text.empty() || text.size() > mostDigits || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace tarnwick::platform
