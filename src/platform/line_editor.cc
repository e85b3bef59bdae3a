/*
 * Applies each typed input to the line and the screen together, so both show the same text. Add
 * calls EraseLast only when the line holds a character. The CR flag lasts one input: Add clears it
 * first, then sets it again only for a CR.
 */
#include "platform/line_editor.h"

#include <string_view>

namespace tarnwick::platform {
namespace {

constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kDelete = 0x7F;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;

}  // namespace

LineEditor::LineEditor(Screen& screen, std::size_t limit, bool afterCarriageReturn)
    : screen_(screen), limit_(limit), afterCarriageReturn_(afterCarriageReturn) {}

LineEditor::Step LineEditor::Add(TypedInput input) {
  const bool afterCarriageReturn = afterCarriageReturn_;
  afterCarriageReturn_ = false;
  const std::uint8_t byte = input.byte;
  if (input.kind == TypedInput::Kind::kCharacter) {
    if (line_.size() < limit_) {
      const char c = static_cast<char>(byte);
      line_ += c;
      screen_.Write(std::string_view(&c, 1));
    }
    return Step::kEchoed;
  }
  if (byte == kCarriageReturn || byte == kLineFeed) {
    // Any input in between has cleared the flag, so Backspace then LF still ends an empty line.
    if (byte == kLineFeed && afterCarriageReturn && line_.empty()) return Step::kIgnored;
    afterCarriageReturn_ = byte == kCarriageReturn;
    screen_.NewLine();
    return Step::kEnded;
  }
  if ((byte == kBackspace || byte == kDelete) && !line_.empty()) {
    EraseLast();
    return Step::kEchoed;
  }
  return Step::kIgnored;
}

void LineEditor::EraseLast() {
  line_.pop_back();
  int row = screen_.cursorRow();
  int column = screen_.cursorColumn();
  // The cursor stands behind the last character, or still on it when that
  // character filled column 80.
  if (!screen_.wrapPending()) {
    if (column > 1) {
      --column;
    } else if (row > 1) {
      // From column 1 the last character is at the end of the row above: (2, 1) becomes (1, 80).
      --row;
      column = Screen::kColumns;
    }
  }
  screen_.SetCursor(row, column);
  screen_.Write(" ");
  // Writing the blank can move the cursor; set it back so the next character fills the freed cell.
  screen_.SetCursor(row, column);
}

}  // namespace tarnwick::platform
