/*
 * Turns a screen model into terminal bytes by walking the cells row by row and writing those that
 * differ from the previous model. The walk tracks where the terminal's cursor stands and which
 * colour is in force, so that a move or a colour goes out only when the next drawn cell needs it.
 * That state lasts for one call, so `previous` has to match what the terminal really shows.
 */
#include "platform/ansi_renderer.h"

#include "platform/cp437.h"

namespace tarnwick::platform {
namespace {

std::string CursorTo(int row, int column) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H"; }

}  // namespace

std::string ColourSequence(int colour) {
  static constexpr int kAnsiOfDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  colour &= 0x0F;
  // Bit 3 picks the bright range, the low three bits index the table: 14 is 8 + 6, giving 90 + 3 =
  // 93.
  int base = (colour & 0x08) != 0 ? 90 : 30;
  return "\x1b[0;40;" + std::to_string(base + kAnsiOfDos[colour & 0x07]) + "m";
}

std::string RenderScreen(const Screen* previous, const Screen& next) {
  std::string out;
  // Where the terminal's cursor is after what has been written (0: unknown)
  // and the colour in force (-1: unknown).
  int atRow = 0;
  int atColumn = 0;
  int colour = -1;
  if (previous != nullptr) {
    atRow = previous->cursorRow();
    atColumn = previous->cursorColumn();
  }
  bool drew = false;
  for (int row = 1; row <= Screen::kRows; ++row) {
    for (int column = 1; column <= Screen::kColumns; ++column) {
      const Cell& cell = next.At(row, column);
      if (previous != nullptr && previous->At(row, column) == cell) continue;
      // Position 0 matches no cell, so an unknown cursor forces a move.
      if (row != atRow || column != atColumn) out += CursorTo(row, column);
      if (cell.colour != colour) {
        out += ColourSequence(cell.colour);
        colour = cell.colour;
      }
      out += Cp437GlyphUtf8(cell.character);
      drew = true;
      atRow = row;
      // After column 80 terminals differ in where the cursor stands.
      atColumn = column < Screen::kColumns ? column + 1 : 0;
    }
  }
  if (!drew && previous != nullptr && previous->cursorRow() == next.cursorRow() &&
      previous->cursorColumn() == next.cursorColumn()) {
    return out;
  }
  if (atRow != next.cursorRow() || atColumn != next.cursorColumn()) {
    out += CursorTo(next.cursorRow(), next.cursorColumn());
  }
  return out;
}

std::string LeaveScreenSequence() { return "\x1b[0m" + CursorTo(Screen::kRows, 1) + "\r\n\x1b[J"; }

}  // namespace tarnwick::platform
