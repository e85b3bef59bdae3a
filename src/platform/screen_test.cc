/*
 * Exercises Screen through its public calls: the tests place the cursor, write text and read back
 * rows, colours or the cursor. The wrap at column 80 gets the closest look, since it stays pending
 * until another byte, NewLine or SetCursor settles it.
 */
#include "platform/screen.h"

#include <gtest/gtest.h>

#include "support/screen_colours.h"

namespace tarnwick::platform {
namespace {

TEST(Screen, WritesInColourAndEndsLines) {
  Screen screen;
  screen.SetCursor(3, 5);
  screen.SetColour(14);
  screen.Write("Hello");
  EXPECT_EQ(screen.RowText(3), "    Hello");
  // Columns 1 to 4 keep colour 7, columns 5 to 9 show 14 as the digit E, and column 10 is
  // untouched.
  EXPECT_EQ(support::RowColours(screen, 3).substr(0, 10), "7777EEEEE7");
  EXPECT_EQ(screen.cursorColumn(), 10);
  screen.NewLine();
  EXPECT_EQ(screen.cursorRow(), 4);
  EXPECT_EQ(screen.cursorColumn(), 1);
  screen.SetColour(0x1F);  // the background bits are dropped
  EXPECT_EQ(screen.colour(), 15);
}

TEST(Screen, WrapsAfterColumnEightyOnlyWhenMoreFollows) {
  Screen screen;
  screen.SetCursor(1, 1);
  screen.Write(std::string(80, 'x'));
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_TRUE(screen.wrapPending());
  screen.NewLine();  // no empty row between
  EXPECT_EQ(screen.cursorRow(), 2);
  // From column 79, "a" and "b" fill the row and "c" wraps to row 6.
  screen.SetCursor(5, 79);
  screen.Write("abc");
  EXPECT_EQ(screen.RowText(5), std::string(78, ' ') + "ab");
  EXPECT_EQ(screen.RowText(6), "c");
}

TEST(Screen, ScrollsBelowTheLastRow) {
  Screen screen;
  screen.SetCursor(1, 1);
  screen.Write("top");
  screen.SetCursor(25, 1);
  screen.Write(std::string(80, '-'));  // filling row 25 does not scroll yet
  EXPECT_EQ(screen.RowText(1), "top");
  screen.NewLine();
  EXPECT_EQ(screen.RowText(1), "");
  EXPECT_EQ(screen.RowText(24), std::string(80, '-'));
  EXPECT_EQ(screen.RowText(25), "");
  EXPECT_EQ(screen.cursorRow(), 25);
}

TEST(Screen, PlainTextDropsTrailingBlanksAndEmptyRows) {
  Screen screen;
  EXPECT_EQ(screen.PlainText(), "");
  screen.SetCursor(2, 3);
  screen.Write("usage   ");
  screen.SetCursor(4, 1);
  screen.Write("end");
  // Rows 1 and 3 give bare line ends because text follows them; rows 5 to 25 are dropped.
  EXPECT_EQ(screen.PlainText(), "\n  usage\n\nend\n");
  screen.SetCursor(0, 99);  // taken to the nearest edge
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 80);
  screen.Clear();
  EXPECT_EQ(screen.PlainText(), "");
  EXPECT_EQ(screen.cursorRow(), 1);
}

}  // namespace
}  // namespace tarnwick::platform
