// The host side of the console: standard output and standard input.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

enum class ReadStatus { kByte, kTimeout, kEndOfInput };

struct ReadByteResult {
  ReadStatus status = ReadStatus::kTimeout;
  std::uint8_t byte = 0;
};

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Standard output is a terminal: escape sequences may be written and the
  // keyboard is read raw.
  virtual bool IsInteractive() const = 0;
  // Writes bytes to standard output as they are.
  virtual void Write(std::string_view bytes) = 0;
  // One byte of standard input, waiting at most `timeout` (a negative timeout
  // waits for ever). After the end of input every call gives kEndOfInput.
  virtual ReadByteResult ReadByte(std::chrono::milliseconds timeout) = 0;
  // Puts the terminal back as it was found. Safe to call more than once.
  virtual void Restore() = 0;
};

}  // namespace tarnwick::platform
