// The process's standard output and input as the console's terminal.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/terminal.h"

namespace tarnwick::platform {

// Interactive when standard output is a terminal and TERM is set and not
// "dumb". Then, if standard input is a terminal too, the keyboard is put in
// raw mode (no line editing, no echo) at the first read or write; reads wait
// with poll, so no descriptor flag is changed that the shell shares.
// Ctrl-C still ends the program (as Ctrl-Break does on DOS); Ctrl-Z is
// switched off, since a stopped program would leave the keyboard raw.
//
// The terminal is restored (keyboard modes, colours, cursor shown) by
// Restore, by the destructor, at exit() and on SIGINT, SIGTERM and SIGHUP,
// whose handlers restore with async-signal-safe calls and then end the
// process by the signal's default action. Only one PosixTerminal may exist at
// a time: the signal handlers need to find it.
class PosixTerminal : public Terminal {
 public:
  PosixTerminal();
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  bool IsInteractive() const override { return interactive_; }
  // All bytes go out (short writes and EINTR are retried); a failing
  // standard output is ignored, as there is nowhere left to report it.
  void Write(std::string_view bytes) override;
  // End of input (read gives 0, or an error) is sticky.
  ReadByteResult ReadByte(std::chrono::milliseconds timeout) override;
  void Restore() override;

 private:
  void EnterRawMode();

  bool interactive_ = false;
  bool keyboardIsTerminal_ = false;
  bool endOfInput_ = false;
};

}  // namespace tarnwick::platform
