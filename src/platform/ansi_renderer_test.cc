/*
 * Pins the exact bytes the renderer emits, colours first and then whole screens. Most rendering
 * tests copy a screen, write to the copy and compare the bytes for the pair with a literal. The
 * copy takes the cursor along, and the old screen's cursor decides whether the first drawn cell
 * needs a move.
 */
#include "platform/ansi_renderer.h"

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

TEST(AnsiRenderer, DosColoursInAnsiOrderOnBlack) {
  const char* expected[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
                              "90", "94", "92", "96", "91", "95", "93", "97"};
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(ColourSequence(colour), std::string("\x1b[0;40;") + expected[colour] + "m") << colour;
  }
}

TEST(AnsiRenderer, FirstRenderDrawsEveryCell) {
  Screen screen;
  screen.SetCursor(1, 1);
  screen.SetColour(14);
  screen.Write("\xC9\xCD\xBB");  // a frame corner and line
  std::string bytes = RenderScreen(nullptr, screen);
  // The three frame cells have colour 14 and the other 77 of the row are blanks in colour 7, hence
  // the second colour sequence. Later rows need a move each but no colour.
  std::string expected = "\x1b[1;1H\x1b[0;40;93m╔═╗\x1b[0;40;37m";
  expected += std::string(77, ' ');
  for (int row = 2; row <= 25; ++row) expected += "\x1b[" + std::to_string(row) + ";1H" + std::string(80, ' ');
  expected += "\x1b[1;4H";
  EXPECT_EQ(bytes, expected);
}

TEST(AnsiRenderer, RedrawsOnlyChangedCellsAndSetsStyleOnlyOnChange) {
  Screen before;
  Screen after = before;
  after.SetCursor(3, 5);
  after.SetColour(10);
  after.Write("ab");
  after.SetColour(12);
  after.Write("c");
  after.SetCursor(3, 20);
  after.SetColour(12);
  after.Write("d");
  after.SetCursor(25, 80);
  // The d follows a jump yet gets no colour sequence: 12 is still in force from the c.
  EXPECT_EQ(RenderScreen(&before, after), "\x1b[3;5H\x1b[0;40;92mab\x1b[0;40;91mc\x1b[3;20Hd\x1b[25;80H");
}

TEST(AnsiRenderer, NothingWhenNothingChanged) {
  Screen screen;
  screen.Write("same");
  EXPECT_EQ(RenderScreen(&screen, screen), "");
  Screen moved = screen;
  moved.SetCursor(10, 1);
  EXPECT_EQ(RenderScreen(&screen, moved), "\x1b[10;1H");
}

TEST(AnsiRenderer, DrawingStartsWhereTheCursorStandsAndSkipsUnchangedCells) {
  Screen before;
  before.SetCursor(5, 1);
  Screen after = before;
  after.Write("? x");  // the blank between is unchanged
  // No move comes first, as the old cursor is already at 5,1. After the question mark it stands in
  // column 2, so x in column 3 needs one.
  EXPECT_EQ(RenderScreen(&before, after), "\x1b[0;40;37m?\x1b[5;3Hx");
}

TEST(AnsiRenderer, ColumnEightyForcesAMove) {
  Screen before;
  Screen after = before;
  after.SetCursor(1, 80);
  after.Write("\xDB");
  after.SetCursor(2, 1);
  after.Write("\xB0");
  // The terminal's cursor after column 80 differs between terminals.
  EXPECT_EQ(RenderScreen(&before, after), "\x1b[1;80H\x1b[0;40;37m█\x1b[2;1H░");
}

TEST(AnsiRenderer, ControlBytesOnTheScreenAreGlyphsNeverSequences) {
  // A text from outside (a board name) cannot drive the terminal.
  Screen before;
  Screen after = before;
  after.SetCursor(1, 1);
  after.Write("\x1b[2J\x07\r\n");
  // Seven bytes fill seven cells, which leaves the terminal in column 8, where the model's cursor
  // is too, so no closing move follows.
  EXPECT_EQ(RenderScreen(&before, after), "\x1b[0;40;37m←[2J•♪◙");
}

}  // namespace
}  // namespace tarnwick::platform
