// The number text of log lines and status screen counters: one sign place (a
// blank when not negative, else "-"), whole numbers in plain digits, fractions
// with 7 (single) or 16 (double precision) significant digits, the last digit
// rounded, trailing zeros dropped, no digit before the point below 1.
//   NumberText(3) == " 3"; NumberText(500.0 / 450) == " 1.111111";
//   NumberText(1000.0 / 450, Precision::kDouble) == " 2.222222222222222";
//   NumberText(0.5) == " .5"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

enum class Precision { kSingle, kDouble };

std::string NumberText(double value, Precision precision = Precision::kSingle);

// The value of a text of plain digits, one to `mostDigits` of them (at most
// 18, which any value fits): no sign, no blank, nothing else. Nothing for
// another text.
std::optional<std::int64_t> DigitsValue(std::string_view text, std::size_t mostDigits);

}  // namespace tarnwick::platform
