// A terminal for tests: scripted input bytes, recorded output.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace tarnwick::platform {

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
