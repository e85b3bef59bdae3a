// The editing of a typed line, key by key, echoed into the screen model.
// Pure: no terminal, so tests feed keys and compare the line and the screen.
#pragma once

#include <cstddef>
#include <string>

#include "platform/screen.h"
#include "platform/utf8_assembler.h"

namespace tarnwick::platform {

class LineEditor {
 public:
  // Edits a line that starts at the cursor of `screen`, of at most `limit`
  // bytes. `afterCarriageReturn` when the line before ended with a CR, so
  // that the LF of its CR LF ends no empty line here.
  LineEditor(Screen& screen, std::size_t limit, bool afterCarriageReturn);

  enum class Step {
    kIgnored,  // nothing changed
    kEchoed,   // the line and the screen changed
    kEnded,    // Enter: the cursor went to column 1 of the next row
  };
  // Takes one input:
  // - a character is added and echoed, unless the line holds `limit` bytes;
  // - Enter (CR or LF) ends the line, except a LF right after the CR that
  //   ended the line before, while nothing was typed;
  // - Backspace (8) or DEL (127) takes back the last character and blanks
  //   its cell (nothing at the start of the line);
  // - every other control byte is ignored.
  // REQUIRES: the line has not ended.
  Step Add(TypedInput input);

  const std::string& line() const { return line_; }
  // The line ended with a CR, or no input came since the one that did.
  bool afterCarriageReturn() const { return afterCarriageReturn_; }

 private:
  void EraseLast();

  Screen& screen_;
  std::size_t limit_;
  bool afterCarriageReturn_;
  std::string line_;
};

}  // namespace tarnwick::platform
