// The screen model as ANSI/VT100 bytes. Pure: no I/O, tested on bytes.
#pragma once

#include <string>

#include "platform/screen.h"

namespace tarnwick::platform {

// The SGR sequence for a DOS colour (0..15) on black: DOS numbers colours
// blue, green, cyan, red, magenta, brown, light grey (1..7), ANSI orders them
// red, green, yellow, blue, magenta, cyan, white; 8..15 are the bright ones.
// "\x1b[0;40;34m" for 1 (blue), "\x1b[0;40;93m" for 14 (yellow).
std::string ColourSequence(int colour);

// The bytes that bring a terminal showing `previous` to showing `next`:
// only the cells that differ are drawn, the cursor moved only where a drawn
// cell does not follow the one before, the colour set only where it changes;
// then the cursor goes to `next`'s cursor. Nothing at all when nothing
// changed. Without a `previous` (the terminal's contents are unknown) every
// cell is drawn, so that the whole screen stands on black.
// Cells are shown as UTF-8 glyphs of code page 437.
std::string RenderScreen(const Screen* previous, const Screen& next);

// Leaves a terminal that shows the screen model: colours reset, the cursor to
// row 25, column 1, one line end (which goes below row 25, scrolling an 80 x
// 25 terminal by one line), and everything from there to the end of the
// terminal erased.
std::string LeaveScreenSequence();

}  // namespace tarnwick::platform
