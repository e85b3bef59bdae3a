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

// A terminal for tests: scripted input bytes, recorded output.
class ScriptedTerminal : public Terminal {
 public:
  explicit ScriptedTerminal(bool interactive = false) : interactive_(interactive) {}

  // Queues input bytes. When the queue is empty, reads give kEndOfInput,
  // or kTimeout while `endOfInput` is false (a read that would wait for ever
  // then gives kEndOfInput, so that a test cannot hang).
  void Type(std::string_view bytes) { input_ += bytes; }
  void SetEndOfInput(bool endOfInput) { endOfInput_ = endOfInput; }

  bool IsInteractive() const override { return interactive_; }
  void Write(std::string_view bytes) override { output_ += bytes; }
  ReadByteResult ReadByte(std::chrono::milliseconds timeout) override;
  void Restore() override { ++restoreCount_; }

  const std::string& output() const { return output_; }
  int restoreCount() const { return restoreCount_; }
  // Total time that reads were asked to wait and timed out (fake time).
  std::chrono::milliseconds waited() const { return waited_; }

 private:
  bool interactive_;
  bool endOfInput_ = true;
  std::string input_;
  std::size_t next_ = 0;
  std::string output_;
  int restoreCount_ = 0;
  std::chrono::milliseconds waited_{0};
};

}  // namespace tarnwick::platform
