#include "doubles/scripted_terminal.h"

namespace tarnwick::platform {

ReadByteResult ScriptedTerminal::ReadByte(std::chrono::milliseconds timeout) {
  if (next_ < input_.size()) {
    return ReadByteResult{ReadStatus::kByte, static_cast<std::uint8_t>(input_[next_++])};
  }
  // A wait for ever with nothing scripted would hang the test: the script
  // has ended, so the input has too.
  if (endOfInput_ || timeout.count() < 0) return ReadByteResult{ReadStatus::kEndOfInput, 0};
  waited_ += timeout;
  return ReadByteResult{ReadStatus::kTimeout, 0};
}

}  // namespace tarnwick::platform
