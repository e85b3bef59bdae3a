// NumberText on any double: a sign place, then digits with at most one point,
// and the text reads back as the value to the precision it promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "platform/number_text.h"

namespace {

void Check(double value, tarnwick::platform::Precision precision) {
  const std::string text = tarnwick::platform::NumberText(value, precision);
  FUZZ_CHECK(text.size() >= 2);
  FUZZ_CHECK(text[0] == ' ' || text[0] == '-');
  int points = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    FUZZ_CHECK((c >= '0' && c <= '9') || c == '.');
    if (c == '.') ++points;
  }
  FUZZ_CHECK(points <= 1);
  FUZZ_CHECK(text.back() != '.');

  double shown = precision == tarnwick::platform::Precision::kSingle ? static_cast<float>(value) : value;
  if (!std::isfinite(value) || !std::isfinite(shown)) return;
  const double read = std::strtod(text.c_str() + 1, nullptr) * (text[0] == '-' ? -1.0 : 1.0);
  const double tolerance = precision == tarnwick::platform::Precision::kSingle ? 1e-6 : 1e-15;
  FUZZ_CHECK(std::fabs(read - shown) <= tolerance * std::fabs(shown) * 1.0000001 || std::fabs(read - shown) < 1e-300);
  if (shown == std::floor(shown)) FUZZ_CHECK(points == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double)) return 0;
  double value;
  std::memcpy(&value, data, sizeof value);
  // The counters are single precision: values beyond a float's range never
  // reach them.
  if (std::isfinite(value) && std::fabs(value) < 3.0e38) Check(value, tarnwick::platform::Precision::kSingle);
  Check(value, tarnwick::platform::Precision::kDouble);
  // Whole counts as the runs show them.
  std::int32_t count;
  std::memcpy(&count, data, sizeof count);
  const std::string whole = tarnwick::platform::NumberText(count, tarnwick::platform::Precision::kDouble);
  FUZZ_CHECK(whole == (count < 0 ? "-" : " ") + std::to_string(std::llabs(count)));
  return 0;
}
