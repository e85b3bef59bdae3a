// The colour text console of the program: every operation acts on the screen
// model first; on a terminal the model is then rendered with ANSI sequences.
// Off a terminal nothing but the quick end's plain text is ever written.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/screen.h"
#include "platform/terminal.h"

namespace tarnwick::platform {

struct Key {
  enum class Kind { kCharacter, kExtended, kEndOfInput };
  Kind kind = Kind::kEndOfInput;
  std::uint8_t character = 0;  // code page 437, for kCharacter
};

class Console {
 public:
  explicit Console(Terminal& terminal);

  void Clear();
  void SetColour(int colour);
  // Row and column from 1.
  void MoveTo(int row, int column);
  // Code page 437 text at the cursor, in the colour in force, no line end.
  void Print(std::string_view text);
  // Print, then end the line: the cursor goes to column 1 of the next row.
  void PrintLine(std::string_view text);
  // The status screen's write: move, set the colour, print, end the line.
  void ShowAt(int row, int column, int colour, std::string_view text);

  // A key that is ready now, without waiting or echo.
  std::optional<Key> PollKey();
  // Waits for a key without echo; kEndOfInput when input has ended.
  Key WaitKey();
  // Waits up to `limit`; a key pressed (or ready) ends the wait at once and
  // is consumed.
  void PauseForKey(std::chrono::milliseconds limit);
  // Prints "? " at the cursor and reads a line with echo; Backspace edits;
  // UTF-8 typed is stored in code page 437 ("?" for what it lacks). Ends the
  // line on Enter. Nothing when input ends before Enter.
  std::optional<std::string> ReadLine();

  // The quick end off a terminal: prints the screen's text as plain lines.
  // On a terminal it only renders.
  void ShowFinalScreen();
  // Restores the terminal (colour 7, cursor visible, modes reset).
  void Restore();

  bool interactive() const;
  const Screen& screen() const { return screen_; }

 private:
  void Render();

  Terminal& terminal_;
  Screen screen_;
  Screen shown_;        // what the terminal shows, for minimal updates
  bool shownValid_ = false;
};

}  // namespace tarnwick::platform
