// The 80 x 25 text screen model: a code page 437 byte and a colour per cell.
// Free of I/O: the console draws here first, the renderer turns it into bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::platform {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t colour = 7;  // foreground 0..15, on background 0
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  Screen() { Clear(); }

  // All cells blank in colour 7; the cursor at row 1, column 1.
  void Clear();
  // Rows and columns from 1.
  const Cell& At(int row, int column) const { return cells_[row - 1][column - 1]; }
  Cell& At(int row, int column) { return cells_[row - 1][column - 1]; }

  // The text of a row (characters only), trailing blanks removed.
  std::string RowText(int row) const;
  // Every row's text, trailing blanks and trailing empty rows dropped, each
  // followed by "\n": what the quick end prints off a terminal.
  std::string PlainText() const;

  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }
  // The last byte went to column 80 and the next one wraps to a new row.
  bool wrapPending() const { return wrapPending_; }
  // Positions outside the screen are taken to its nearest edge.
  void SetCursor(int row, int column);

  int colour() const { return colour_; }
  void SetColour(int colour) { colour_ = colour & 0x0F; }

  // Writes bytes at the cursor in the current colour; every byte is a glyph
  // (control bytes too). At column 80 the next byte goes to column 1 of the
  // next row; below row 25 the screen scrolls. The wrap waits for that next
  // byte, so a text that fills a row to column 80 neither scrolls the screen
  // nor, followed by NewLine, leaves an empty row.
  void Write(std::string_view cp437);
  // Cursor to column 1 of the next row (scrolling below row 25).
  void NewLine();

 private:
  void ScrollUp();

  std::array<std::array<Cell, kColumns>, kRows> cells_{};
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  int colour_ = 7;
  bool wrapPending_ = false;  // a byte went to column 80; the next one wraps
};

}  // namespace tarnwick::platform
