#include "platform/console.h"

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
  (void)console.PollKey();
  EXPECT_EQ(terminal.output(), "");
  EXPECT_EQ(console.screen().RowText(2), "  TARNWICK");
  EXPECT_EQ(console.screen().RowText(3), "line");
  console.ShowFinalScreen();
  EXPECT_EQ(terminal.output(), "\n  TARNWICK\nline\n");
  console.Restore();
  EXPECT_EQ(terminal.restoreCount(), 1);
  EXPECT_EQ(console.screen().colour(), 7);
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
  std::optional<Key> next = other.PollKey();  // the key was consumed, the next one is left
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->character, 'y');
  EXPECT_EQ(other.PollKey(), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::platform
