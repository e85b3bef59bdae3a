// Standard output and input without any terminal handling, used by main until
// the platform's terminal is in place: escape sequences are never written, so
// the program behaves everywhere as it does off a terminal.
#pragma once

#include "platform/terminal.h"

namespace tarnwick::run {

class StandInTerminal : public platform::Terminal {
 public:
  bool IsInteractive() const override { return false; }
  void Write(std::string_view bytes) override;
  platform::ReadByteResult ReadByte(std::chrono::milliseconds timeout) override;
  void Restore() override {}

 private:
  bool ended_ = false;
};

}  // namespace tarnwick::run
