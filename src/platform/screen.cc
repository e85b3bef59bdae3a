/*
 * Keeps the cell grid of the text screen and the cursor rules around it. Write stores each byte
 * and, at column 80, only marks a pending wrap; the next byte or NewLine resolves it, scrolling
 * when the cursor is on the last row. SetCursor and Clear cancel a pending wrap.
 */
#include "platform/screen.h"

#include <algorithm>

namespace tarnwick::platform {

void Screen::Clear() {
  for (auto& row : cells_) row.fill(Cell{' ', 7});
  cursorRow_ = 1;
  cursorColumn_ = 1;
  wrapPending_ = false;
}

std::string Screen::RowText(int row) const {
  std::string text;
  for (const Cell& cell : cells_[row - 1]) text += static_cast<char>(cell.character);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string Screen::PlainText() const {
  int last = kRows;
  while (last > 0 && RowText(last).empty()) --last;
  std::string text;
  for (int row = 1; row <= last; ++row) text += RowText(row) + "\n";
  return text;
}

void Screen::SetCursor(int row, int column) {
  cursorRow_ = std::clamp(row, 1, kRows);
  cursorColumn_ = std::clamp(column, 1, kColumns);
  wrapPending_ = false;
}

void Screen::Write(std::string_view cp437) {
  for (char c : cp437) {
    if (wrapPending_) NewLine();
    At(cursorRow_, cursorColumn_) = Cell{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(colour_)};
    if (cursorColumn_ == kColumns) {
      wrapPending_ = true;
    } else {
      ++cursorColumn_;
    }
  }
}

void Screen::NewLine() {
  wrapPending_ = false;
  cursorColumn_ = 1;
  if (cursorRow_ == kRows) {
    ScrollUp();
  } else {
    ++cursorRow_;
  }
}

void Screen::ScrollUp() {
  // Rows move towards the front, which std::move allows for overlapping ranges; row 25 keeps its
  // old content until it is blanked below.
  std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
  cells_.back().fill(Cell{' ', 7});
}

}  // namespace tarnwick::platform
