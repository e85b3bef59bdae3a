// Raw keyboard bytes -> keys. Pure: bytes and timeouts go in, keys come out,
// so tests need no terminal and never sleep.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/key.h"

namespace tarnwick::platform {

class KeyDecoder {
 public:
  // How long a lone ESC waits for the rest of a sequence.
  static constexpr int kEscapeTimeoutMs = 50;

  // Takes one byte; returns the keys it completes. A byte that is not ESC is
  // a character (UTF-8 bytes come through one by one). ESC followed by "[" or
  // "O" starts a sequence (arrow, function, editing keys) that ends at its
  // final byte and becomes one kExtended key. ESC followed by another byte
  // is the ESC character, then that byte.
  std::vector<Key> Add(std::uint8_t byte);
  // No byte came for kEscapeTimeoutMs: a lone ESC is the ESC character; a
  // sequence cut short is one kExtended key.
  std::vector<Key> Timeout();
  // Bytes are held back waiting for the rest of a sequence.
  bool pending() const { return state_ != State::kIdle; }

 private:
  enum class State { kIdle, kEscape, kSequence, kSs3 };
  State state_ = State::kIdle;
  int sequenceLength_ = 0;
};

}  // namespace tarnwick::platform
