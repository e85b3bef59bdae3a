#include "config/ftn_address.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

namespace tarnwick::config {
namespace {

constexpr double kSmallest = -32768.0;
constexpr double kLargest = 32767.0;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at the start of a piece, as far as it goes, rounded
// (halves to even); 0 when the piece does not begin with one. `found` says
// whether it did.
double NumberOf(std::string_view piece, bool* found = nullptr) {
  std::size_t i = 0;
  while (i < piece.size() && piece[i] == ' ') ++i;
  std::string number;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
    if (piece[i] == '-') number += '-';
    ++i;
  }
  bool anyDigit = false;
  while (i < piece.size() && IsDigit(piece[i])) {
    number += piece[i++];
    anyDigit = true;
  }
  if (i < piece.size() && piece[i] == '.') {
    number += piece[i++];
    while (i < piece.size() && IsDigit(piece[i])) {
      number += piece[i++];
      anyDigit = true;
    }
  }
  if (found != nullptr) *found = anyDigit;
  if (!anyDigit) return 0.0;
  // An exponent counts only with at least one digit; "1E" is just 1.
  if (i < piece.size() && (piece[i] == 'E' || piece[i] == 'e')) {
    std::size_t j = i + 1;
    std::string exponent = "e";
    if (j < piece.size() && (piece[j] == '+' || piece[j] == '-')) {
      if (piece[j] == '-') exponent += '-';
      ++j;
    }
    if (j < piece.size() && IsDigit(piece[j])) {
      while (j < piece.size() && IsDigit(piece[j])) exponent += piece[j++];
      number += exponent;
    }
  }
  double value = 0.0;
  const char* begin = number.data();
  const char* end = begin + number.size();
  auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too small to be anything but 0, or too large for any number: the range
    // check below refuses the latter.
    const bool tiny = number.find("e-") != std::string::npos;
    const bool negative = number[0] == '-';
    value = tiny ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
  }
  (void)ptr;
  // nearbyint rounds in the default mode: to nearest, halves to even.
  return std::nearbyint(value);
}

std::optional<std::int16_t> Stored(double value) {
  if (!(value >= kSmallest && value <= kLargest)) return std::nullopt;
  return static_cast<std::int16_t>(value);
}

}  // namespace

platform::Result<FtnAddress> ParseFtnAddress(std::string_view text) {
  double zone = 0.0;
  double net = 0.0;
  double node = 0.0;
  std::size_t netStart = 0;
  std::optional<std::size_t> nodeStart;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ':') {
      zone = NumberOf(text.substr(0, i));
      netStart = i + 1;
    } else if (text[i] == '/') {
      net = NumberOf(text.substr(netStart, i - netStart));
      nodeStart = i + 1;
    }
  }
  if (nodeStart) {
    node = NumberOf(text.substr(*nodeStart));
  } else {
    // No "/": what follows the ":" (or the whole text) is the net.
    net = NumberOf(text.substr(netStart));
  }
  auto storedZone = Stored(zone);
  auto storedNet = Stored(net);
  auto storedNode = Stored(node);
  if (!storedZone || !storedNet || !storedNode) {
    return platform::Status::Error("parse address", std::string(text),
                                   "a number outside -32768..32767 cannot be stored");
  }
  return FtnAddress{*storedZone, *storedNet, *storedNode};
}

bool HasFullAddressForm(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return false;
  if (text.find(':', colon + 1) != std::string_view::npos) return false;
  if (text.find('/', slash + 1) != std::string_view::npos) return false;
  bool zoneFound = false;
  bool netFound = false;
  bool nodeFound = false;
  NumberOf(text.substr(0, colon), &zoneFound);
  NumberOf(text.substr(colon + 1, slash - colon - 1), &netFound);
  NumberOf(text.substr(slash + 1), &nodeFound);
  return zoneFound && netFound && nodeFound;
}

AddressForm CheckAddressForm(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Three runs of digits, split by ":" and then "/".
  std::size_t at = 0;
  bool outOfRange = false;
  for (char separator : {':', '/', '\0'}) {
    const std::size_t start = at;
    constexpr long kLargestNumber = 32767;
    long value = 0;
    while (at < text.size() && IsDigit(text[at])) {
      if (value <= kLargestNumber) value = value * 10 + (text[at] - '0');
      ++at;
    }
    if (at == start) return AddressForm::kNotFullForm;
    if (value > kLargestNumber) outOfRange = true;
    if (separator == '\0') break;
    if (at >= text.size() || text[at] != separator) return AddressForm::kNotFullForm;
    ++at;
  }
  if (at != text.size()) return AddressForm::kNotFullForm;
  return outOfRange ? AddressForm::kOutOfRange : AddressForm::kUsable;
}

}  // namespace tarnwick::config
