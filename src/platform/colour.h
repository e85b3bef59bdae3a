// The 16 foreground colours of the DOS text screen, by their numbers.
#pragma once

#include <cstdint>

namespace tarnwick::platform {

enum class DosColour : std::uint8_t {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kCyan = 3,
  kRed = 4,
  kMagenta = 5,
  kBrown = 6,
  kLightGrey = 7,
  kDarkGrey = 8,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
  kWhite = 15,
};

constexpr int ColourNumber(DosColour colour) { return static_cast<int>(colour); }

}  // namespace tarnwick::platform
