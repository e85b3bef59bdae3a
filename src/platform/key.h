// A key press as the program sees it.
#pragma once

#include <cstdint>

namespace tarnwick::platform {

struct Key {
  enum class Kind { kCharacter, kExtended, kEndOfInput };
  Kind kind = Kind::kEndOfInput;
  std::uint8_t character = 0;  // code page 437, for kCharacter
};

}  // namespace tarnwick::platform
