// The colours of a screen row as a test compares them.
#pragma once

#include <string>

#include "platform/screen.h"

namespace tarnwick::support {

// The colours of `row` as hex digits "0".."9", "A".."F", one per column.
inline std::string RowColours(const platform::Screen& screen, int row) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int column = 1; column <= platform::Screen::kColumns; ++column)
    text += kHex[screen.At(row, column).colour & 0x0F];
  return text;
}

}  // namespace tarnwick::support
