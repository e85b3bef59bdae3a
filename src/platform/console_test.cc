#include "platform/console.h"
#include "doubles/scripted_terminal.h"

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

using std::chrono::milliseconds;

TEST(Console, OffATerminalWritesNothingButTheFinalScreen) {
  ScriptedTerminal terminal(false);
  Console console(terminal);
  console.Clear();
  console.ShowAt(2, 3, 14, "TARNWICK");
  console.PrintLine("line");
  console.PauseForKey(milliseconds(1000));
  (void)console.WaitKey();
  EXPECT_EQ(terminal.output(), "");
  EXPECT_EQ(console.screen().RowText(2), "  TARNWICK");
  EXPECT_EQ(console.screen().RowText(3), "line");
  console.ShowFinalScreen();
  EXPECT_EQ(terminal.output(), "\n  TARNWICK\nline\n");
  console.Restore();
  EXPECT_EQ(terminal.restoreCount(), 1);
  EXPECT_EQ(console.screen().colour(), 7);
}

TEST(Console, FinalScreenOffATerminalIsUtf8) {
  ScriptedTerminal terminal(false);
  Console console(terminal);
  console.PrintLine("\xC9\xCD\xBB plain");
  console.ShowFinalScreen();
  EXPECT_EQ(terminal.output(), "╔═╗ plain\n");
}

TEST(Console, OffATerminalReadsLinesOfStandardInput) {
  ScriptedTerminal terminal(false);
  terminal.Type("1:2/3\r\nBoard\n\nlast without end");
  Console console(terminal);
  EXPECT_EQ(console.ReadLine(), "1:2/3");
  EXPECT_EQ(console.ReadLine(), "Board");
  EXPECT_EQ(console.ReadLine(), "");
  EXPECT_EQ(console.ReadLine(), std::nullopt);  // input ended before Enter
  EXPECT_EQ(console.ReadLine(), std::nullopt);
  EXPECT_EQ(terminal.output(), "");
  EXPECT_EQ(console.screen().RowText(1), "? 1:2/3");
  EXPECT_EQ(console.WaitKey().kind, Key::Kind::kEndOfInput);
}

TEST(Console, OffATerminalTypedUtf8IsStoredInCodePage437) {
  ScriptedTerminal terminal(false);
  terminal.Type("Caf\xC3\xA9 \xE2\x82\xAC\n");
  Console console(terminal);
  EXPECT_EQ(console.ReadLine(), "Caf\x82 ?");
}

TEST(Console, PauseEndsEarlyOnAKeyAndOtherwiseWaitsTheLimit) {
  ScriptedTerminal waiting(false);
  waiting.SetEndOfInput(false);
  Console console(waiting);
  console.PauseForKey(milliseconds(1000));
  EXPECT_EQ(waiting.waited(), milliseconds(1000));

  ScriptedTerminal pressed(false);
  pressed.SetEndOfInput(false);
  pressed.Type("xy");
  Console other(pressed);
  other.PauseForKey(milliseconds(1000));
  EXPECT_EQ(pressed.waited(), milliseconds(0));
  EXPECT_EQ(other.WaitKey().character, 'y');  // the key was consumed, the next one is left
  other.PauseForKey(milliseconds(1000));      // and no other
  EXPECT_EQ(pressed.waited(), milliseconds(1000));
}

}  // namespace
}  // namespace tarnwick::platform

namespace tarnwick::platform {
namespace {

TEST(InteractiveConsole, ReadLineEchoesAndEdits) {
  ScriptedTerminal terminal(true);
  // "abd", Backspace, "c", an arrow key (ignored), DEL, "c", Enter.
  terminal.Type(
      "abd\x08"
      "c\x1b[D\x7F"
      "c\r");
  Console console(terminal);
  console.MoveTo(10, 1);
  std::optional<std::string> line = console.ReadLine();
  EXPECT_EQ(line, "abc");
  EXPECT_EQ(console.screen().RowText(10), "? abc");
  EXPECT_EQ(console.screen().cursorRow(), 11);
  EXPECT_EQ(console.screen().cursorColumn(), 1);
  // The echo reached the terminal, drawn from the model.
  EXPECT_NE(terminal.output().find("\x1b[10;1H\x1b[0;40;37m?"), std::string::npos);
  EXPECT_NE(terminal.output().find("\x1b[11;1H"), std::string::npos);
}

TEST(InteractiveConsole, BackspaceStopsAtThePromptAndUtf8IsConverted) {
  ScriptedTerminal terminal(true);
  terminal.Type(
      "\x08\x08"
      "\xC3\xBC\xE2\x82\xAC\x01x\r\n"
      "next\n");
  Console console(terminal);
  EXPECT_EQ(console.ReadLine(), "\x81?x");  // the control byte is ignored
  EXPECT_EQ(console.screen().RowText(1), "? \x81?x");
  // The LF of CR LF ends no second, empty line.
  EXPECT_EQ(console.ReadLine(), "next");
  EXPECT_EQ(console.ReadLine(), std::nullopt);
}

TEST(InteractiveConsole, BackspaceOverARowBoundary) {
  ScriptedTerminal terminal(true);
  terminal.Type(std::string(78, 'a') + "bc\x08\x08z\r");
  Console console(terminal);
  EXPECT_EQ(console.ReadLine(), std::string(78, 'a') + "z");
  EXPECT_EQ(console.screen().RowText(1), "? " + std::string(78, 'a'));
  EXPECT_EQ(console.screen().RowText(2), "z");
}

TEST(InteractiveConsole, LineIsCutAtTheLimit) {
  ScriptedTerminal terminal(true);
  terminal.Type(std::string(300, 'q') + "\r");
  Console console(terminal);
  EXPECT_EQ(console.ReadLine()->size(), Console::kLineLimit);
}

TEST(InteractiveConsole, KeysAndPauses) {
  ScriptedTerminal terminal(true);
  terminal.SetEndOfInput(false);
  terminal.Type(
      "\x1b[A"
      "k");
  Console console(terminal);
  // The pause takes the whole arrow key, not just its ESC.
  console.PauseForKey(std::chrono::milliseconds(1000));
  EXPECT_EQ(terminal.waited(), std::chrono::milliseconds(0));
  Key key = console.WaitKey();
  EXPECT_EQ(key.kind, Key::Kind::kCharacter);
  EXPECT_EQ(key.character, 'k');
  console.PauseForKey(std::chrono::milliseconds(1000));  // no key is left: the whole limit
  EXPECT_EQ(terminal.waited(), std::chrono::milliseconds(1000));

  // A lone ESC is a key once the rest of a sequence fails to come.
  terminal.Type("\x1b");
  key = console.WaitKey();
  EXPECT_EQ(key.kind, Key::Kind::kCharacter);
  EXPECT_EQ(key.character, 0x1B);
  EXPECT_EQ(terminal.waited(), std::chrono::milliseconds(1000 + KeyDecoder::kEscapeTimeoutMs));

  terminal.SetEndOfInput(true);
  EXPECT_EQ(console.WaitKey().kind, Key::Kind::kEndOfInput);
  console.PauseForKey(std::chrono::milliseconds(1000));  // ends at once: no key will come
}

TEST(InteractiveConsole, RendersOnlyWhatChanged) {
  ScriptedTerminal terminal(true);
  Console console(terminal);
  console.Clear();
  std::size_t afterClear = terminal.output().size();
  EXPECT_GT(afterClear, 2000u);  // the first render draws every cell
  console.ShowAt(3, 10, 12, "Hi");
  EXPECT_EQ(terminal.output().substr(afterClear), "\x1b[3;10H\x1b[0;40;91mHi\x1b[4;1H");
  std::size_t before = terminal.output().size();
  console.MoveTo(4, 1);
  EXPECT_EQ(terminal.output().size(), before);  // nothing changed, nothing written
}

// The quick end on a terminal: plain lines where the cursor stands, never an
// 80 x 25 block over what the terminal showed before.
TEST(InteractiveConsole, HeldRenderingAndTheFinalScreenArePlainLines) {
  ScriptedTerminal terminal(true);
  Console console(terminal);
  console.HoldRendering();
  console.Clear();
  console.ShowAt(2, 3, 14, "TARNWICK");
  console.LeaveScreen();  // nothing shown, nothing to leave
  EXPECT_EQ(terminal.output(), "");
  console.ShowFinalScreen();
  EXPECT_EQ(terminal.output(), "\n  TARNWICK\n");

  // Once the model was shown, the final screen's lines go below it.
  ScriptedTerminal shown(true);
  Console again(shown);
  again.ShowAt(1, 1, 7, "Hi");
  const std::size_t drawn = shown.output().size();
  again.ShowFinalScreen();
  EXPECT_EQ(shown.output().substr(drawn), "\x1b[0m\x1b[25;1H\r\n\x1b[JHi\n");
}

TEST(InteractiveConsole, ResumedRenderingDrawsTheWholeScreen) {
  ScriptedTerminal terminal(true);
  Console console(terminal);
  console.HoldRendering();
  console.Clear();
  console.ResumeRendering();
  EXPECT_EQ(terminal.output(), "");
  console.ShowAt(3, 10, 12, "Hi");
  EXPECT_GT(terminal.output().size(), 2000u) << "every cell, the terminal's contents being unknown";
  const std::size_t drawn = terminal.output().size();
  console.LeaveScreen();
  EXPECT_EQ(terminal.output().substr(drawn), "\x1b[0m\x1b[25;1H\r\n\x1b[J");
  console.LeaveScreen();
  EXPECT_EQ(terminal.output().size(), drawn + 16) << "left once";
}

}  // namespace
}  // namespace tarnwick::platform
