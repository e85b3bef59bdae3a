// The colour text console of the program: every operation acts on the screen
// model first; on a terminal the model is then rendered with ANSI sequences.
// Off a terminal nothing but the quick end's plain text is ever written.
//
// Keys: on a terminal an escape sequence (arrow, function key) is one
// kExtended key; off a terminal every byte of standard input is a key.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/colour.h"
#include "platform/key.h"
#include "platform/key_decoder.h"
#include "platform/screen.h"
#include "platform/terminal.h"

namespace tarnwick::platform {

class Console {
 public:
  explicit Console(Terminal& terminal);

  void Clear();
  void SetColour(int colour);
  void SetColour(DosColour colour) { SetColour(ColourNumber(colour)); }
  // Row and column from 1.
  void MoveTo(int row, int column);
  // Code page 437 text at the cursor, in the colour in force, no line end.
  void Print(std::string_view text);
  // Print, then end the line: the cursor goes to column 1 of the next row.
  void PrintLine(std::string_view text);
  // The status screen's write: move, set the colour, print, end the line.
  void ShowAt(int row, int column, int colour, std::string_view text);
  void ShowAt(int row, int column, DosColour colour, std::string_view text) {
    ShowAt(row, column, ColourNumber(colour), text);
  }

  // Waits for a key without echo; kEndOfInput when input has ended.
  Key WaitKey();
  // Waits up to `limit`; a key pressed (or ready) ends the wait at once and
  // is consumed. Input that has ended ends the wait too: no key will come.
  void PauseForKey(std::chrono::milliseconds limit);
  // On a terminal: prints "? " at the cursor and reads a line with echo;
  // Backspace (8 or 127) takes back the last character; Enter (CR or LF)
  // ends the line and the cursor goes to the next row; extended keys and
  // other control bytes are ignored; at most kLineLimit bytes are taken.
  // Off a terminal: "? " goes to the screen model only and a line of
  // standard input is read as it is (CR LF or LF).
  // Both: UTF-8 typed is stored in code page 437 ("?" for what it lacks).
  // Nothing when input ends before Enter.
  std::optional<std::string> ReadLine();
  static constexpr std::size_t kLineLimit = 255;

  // The quick end: prints the screen's text as plain lines
  // (Screen::PlainText), code page 437 shown as UTF-8, so that ASCII text
  // passes unchanged. On a terminal too: a user reads a usage text in the
  // scrollback, below the command that asked for it, and the text of a
  // larger terminal is not painted over with an 80 x 25 block. A terminal
  // that shows the model gets the lines below it (LeaveScreen first).
  void ShowFinalScreen();
  // While rendering is held nothing reaches a terminal; the model takes
  // every operation. After ResumeRendering the next operation shows the
  // whole model (every cell: what the terminal shows is not known).
  void HoldRendering() { rendering_ = false; }
  void ResumeRendering() { rendering_ = true; }
  // On a terminal that shows the model: the colours reset, the cursor below
  // row 25 at the start of a cleared line, the rest of the terminal below
  // cleared too, so that a line written next (the error report, the shell's
  // prompt) stands alone on a clean line. Nothing otherwise.
  void LeaveScreen();
  // Restores the terminal (colour 7, cursor visible, modes reset).
  void Restore();

  bool interactive() const;
  const Screen& screen() const { return screen_; }

 private:
  void Render();
  // The next key, waiting up to `timeout` (negative: for ever); nothing on a
  // timeout.
  std::optional<Key> NextKey(std::chrono::milliseconds timeout);
  std::optional<std::string> ReadTypedLine();
  std::optional<std::string> ReadInputLine();

  Terminal& terminal_;
  Screen screen_;
  Screen shown_;  // what the terminal shows, for minimal updates
  bool shownValid_ = false;
  bool rendering_ = true;
  KeyDecoder decoder_;
  std::deque<Key> keys_;              // decoded, not yet taken
  bool afterCarriageReturn_ = false;  // a LF right after a CR ends no line
};

}  // namespace tarnwick::platform
