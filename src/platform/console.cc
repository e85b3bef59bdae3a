/*
 * Keeps a screen model and brings the terminal into line with it after each visible operation.
 * Input takes two paths: on a terminal bytes pass through the key decoder, a queue and the line
 * editor, while off a terminal they are taken as they come. The model is updated on both paths, so
 * the final screen can be printed either way. The carriage return flag outlives a single line
 * read, because the line feed of a CR LF pair arrives only with the next read.
 */
#include "platform/console.h"

#include "platform/ansi_renderer.h"
#include "platform/cp437.h"
#include "platform/line_editor.h"
#include "platform/utf8_assembler.h"

namespace tarnwick::platform {
namespace {

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;

}  // namespace

Console::Console(Terminal& terminal) : terminal_(terminal) {}

bool Console::interactive() const { return terminal_.IsInteractive(); }

void Console::Render() {
  // Returning here leaves shown_ untouched, so it still describes the last screen written to the
  // terminal.
  if (!terminal_.IsInteractive() || !rendering_) return;
  std::string bytes = RenderScreen(shownValid_ ? &shown_ : nullptr, screen_);
  if (!bytes.empty()) terminal_.Write(bytes);
  shown_ = screen_;
  shownValid_ = true;
}

void Console::Clear() {
  screen_.Clear();
  Render();
}

// Nothing is rendered: a colour becomes visible only with the text written in it.
void Console::SetColour(int colour) { screen_.SetColour(colour); }

void Console::MoveTo(int row, int column) {
  screen_.SetCursor(row, column);
  Render();
}

void Console::Print(std::string_view text) {
  screen_.Write(text);
  Render();
}

void Console::PrintLine(std::string_view text) {
  screen_.Write(text);
  screen_.NewLine();
  Render();
}

void Console::ShowAt(int row, int column, int colour, std::string_view text) {
  // The model is changed directly, not through MoveTo, so that the whole step renders once and the
  // cursor's stop at the start of the text is never sent on its own.
  screen_.SetCursor(row, column);
  screen_.SetColour(colour);
  PrintLine(text);
}

std::optional<Key> Console::NextKey(std::chrono::milliseconds timeout) {
  for (;;) {
    if (!keys_.empty()) {
      Key key = keys_.front();
      keys_.pop_front();
      return key;
    }
    // With a sequence half read, the short escape timeout replaces the caller's, even an endless
    // one; otherwise a lone ESC would be held back until another byte came.
    std::chrono::milliseconds wait =
        decoder_.pending() ? std::chrono::milliseconds(KeyDecoder::kEscapeTimeoutMs) : timeout;
    ReadByteResult read = terminal_.ReadByte(wait);
    switch (read.status) {
      case ReadStatus::kByte:
        // Off a terminal no keyboard sends sequences: every byte is a key.
        if (!terminal_.IsInteractive()) return Key{Key::Kind::kCharacter, read.byte};
        for (const Key& key : decoder_.Add(read.byte)) keys_.push_back(key);
        break;
      case ReadStatus::kTimeout:
        if (!decoder_.pending()) return std::nullopt;
        for (const Key& key : decoder_.Timeout()) keys_.push_back(key);
        break;
      case ReadStatus::kEndOfInput:
        // Bytes still held in the decoder come out as keys first; the end is reported once the
        // queue is empty.
        for (const Key& key : decoder_.Timeout()) keys_.push_back(key);
        if (keys_.empty()) return Key{Key::Kind::kEndOfInput, 0};
        break;
    }
  }
}

Key Console::WaitKey() {
  for (;;) {
    std::optional<Key> key = NextKey(std::chrono::milliseconds(-1));
    if (key) return *key;
  }
}

void Console::PauseForKey(std::chrono::milliseconds limit) {
  // One read of at most `limit`: any byte, or the end of input, ends it.
  (void)NextKey(limit);
}

std::optional<std::string> Console::ReadLine() {
  Print("? ");
  return terminal_.IsInteractive() ? ReadTypedLine() : ReadInputLine();
}

std::optional<std::string> Console::ReadTypedLine() {
  Utf8Assembler utf8;
  LineEditor editor(screen_, kLineLimit, afterCarriageReturn_);
  for (;;) {
    const Key key = WaitKey();
    if (key.kind == Key::Kind::kEndOfInput) return std::nullopt;
    if (key.kind == Key::Kind::kExtended) continue;
    for (const TypedInput& input : utf8.Add(key.character)) {
      const LineEditor::Step step = editor.Add(input);
      // Saved after every input, since the editor lives for one line and the next one must know
      // whether a CR came just before.
      afterCarriageReturn_ = editor.afterCarriageReturn();
      if (step != LineEditor::Step::kIgnored) Render();
      if (step == LineEditor::Step::kEnded) return editor.line();
    }
  }
}

std::optional<std::string> Console::ReadInputLine() {
  std::string line;
  for (;;) {
    ReadByteResult read = terminal_.ReadByte(std::chrono::milliseconds(-1));
    if (read.status == ReadStatus::kEndOfInput) return std::nullopt;
    if (read.status != ReadStatus::kByte) continue;
    // The flag holds for one byte only. After "a\r\n" the CR ends the line and the next call skips
    // the LF; a second LF would end an empty line.
    bool afterCarriageReturn = afterCarriageReturn_;
    afterCarriageReturn_ = false;
    if (read.byte == kLineFeed && afterCarriageReturn && line.empty()) continue;
    if (read.byte == kCarriageReturn || read.byte == kLineFeed) {
      afterCarriageReturn_ = read.byte == kCarriageReturn;
      break;
    }
    // A UTF-8 character takes up to four bytes, so 1020 bytes leave room for 255 characters. Bytes
    // beyond that are still read up to the line end, so they do not spill into the next line.
    if (line.size() < kLineLimit * 4) line += static_cast<char>(read.byte);
  }
  std::string text = Utf8ToCp437(line);
  if (text.size() > kLineLimit) text.resize(kLineLimit);
  screen_.Write(text);
  screen_.NewLine();
  return text;
}

void Console::ShowFinalScreen() {
  LeaveScreen();
  std::string text;
  for (char c : screen_.PlainText()) {
    // The line ends stay line ends; every other byte is its glyph.
    text += c == '\n' ? std::string("\n") : Cp437GlyphUtf8(static_cast<std::uint8_t>(c));
  }
  terminal_.Write(text);
}

void Console::LeaveScreen() {
  // A second call stops here, as the first one marks the shown copy invalid; the next render then
  // draws every cell.
  if (!terminal_.IsInteractive() || !shownValid_) return;
  terminal_.Write(LeaveScreenSequence());
  // The terminal no longer shows the model where it was.
  shownValid_ = false;
}

void Console::Restore() {
  screen_.SetColour(7);
  terminal_.Restore();
}

}  // namespace tarnwick::platform
