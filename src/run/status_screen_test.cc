/*
 * Checks the painted screen against a second picture built here from literal rows, columns and
 * colour numbers, so that a wrong constant in the code shows up. The fixture clears and paints a
 * console before each test. A test then sends texts through StatusScreen, repeats their effect on
 * the expected rows with Put, and compares all 25 by 80 cells.
 */
#include "run/status_screen.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/scripted_terminal.h"
#include "platform/console.h"
#include "platform/terminal.h"

namespace tarnwick::run {
namespace {

// One row of the expected picture: the characters and their colours.
struct Row {
  // Both members hold 80 items and are indexed by column less one.
  std::string text;
  std::vector<int> colours;
};

std::vector<Row> BlankScreen() { return std::vector<Row>(25, Row{std::string(80, ' '), std::vector<int>(80, 7)}); }

// Row and column count from 1 as on the console: row 13, column 59 is rows[12], index 58. The text
// must end by column 80, as nothing here wraps or cuts it.
void Put(std::vector<Row>& rows, int row, int column, int colour, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    rows[row - 1].text[column - 1 + i] = text[i];
    rows[row - 1].colours[column - 1 + i] = colour;
  }
}

// The fixed picture, built cell by cell from its description.
std::vector<Row> ExpectedPicture() {
  std::vector<Row> rows = BlankScreen();
  // The banner text comes from the code under test, so this checks only its place and colour; the
  // Banner test checks the characters.
  for (int i = 0; i < 4; ++i) Put(rows, 2 + i, 1, 5, BannerRows()[i]);
  Put(rows, 7, 1, 12, std::string(21, ' ') + "Ver 2.2.1");
  Put(rows, 8, 1, 2, " \xDA" + std::string(76, '\xC4') + "\xBF");
  // Has to precede the labels below, which lie inside these rows.
  for (int row = 9; row <= 20; ++row) Put(rows, row, 1, 2, " \xB3" + std::string(76, ' ') + "\xB3");
  Put(rows, 21, 1, 2, " \xC0" + std::string(76, '\xC4') + "\xD9");
  Put(rows, 11, 8, 10, "Records");
  Put(rows, 13, 5, 11, "VELDRIS: ");
  Put(rows, 15, 6, 11, "New   : ");
  Put(rows, 17, 6, 11, "Dupes : ");
  Put(rows, 13, 50, 11, "To Node: ");
  return rows;
}

class StatusScreenTest : public ::testing::Test {
 protected:
  StatusScreenTest() {
    console_.Clear();
    PaintStatusScreen(console_);
  }

  void ExpectScreen(const std::vector<Row>& expected) {
    const platform::Screen& screen = console_.screen();
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const platform::Cell& cell = screen.At(row, column);
        // The cast is needed because box characters lie above 127 and may be negative as char.
        // ASSERT ends the comparison at the first wrong cell, so a shifted row does not report
        // every cell after it.
        ASSERT_EQ(cell.character, static_cast<std::uint8_t>(expected[row - 1].text[column - 1]))
            << "row " << row << " column " << column;
        ASSERT_EQ(cell.colour, expected[row - 1].colours[column - 1]) << "row " << row << " column " << column;
      }
    }
  }

  // Declared before console_, which is constructed from it.
  platform::ScriptedTerminal terminal_;
  platform::Console console_{terminal_};
};

TEST_F(StatusScreenTest, PaintsTheFixedPictureCellForCell) {
  ExpectScreen(ExpectedPicture());
  EXPECT_EQ(console_.screen().colour(), 7);
  EXPECT_EQ(terminal_.output(), "") << "off a terminal nothing is written";
}

TEST_F(StatusScreenTest, FrameRowsAre79CharactersWithColumn80Empty) {
  const platform::Screen& screen = console_.screen();
  for (int row = 8; row <= 21; ++row) {
    EXPECT_EQ(screen.At(row, 1).character, ' ') << row;
    EXPECT_NE(screen.At(row, 79).character, ' ') << row;
    // Compares the colour as well, so a green blank painted here would fail.
    EXPECT_EQ(screen.At(row, 80), platform::Cell{}) << row;
  }
  EXPECT_EQ(screen.RowText(8).size(), 79u);
  EXPECT_EQ(screen.RowText(21).size(), 79u);
  EXPECT_EQ(screen.RowText(1), "");
  EXPECT_EQ(screen.RowText(6), "");
}

TEST(Banner, FourRowsOfBlocksAfterElevenBlanks) {
  EXPECT_NE(BannerRows()[0][11], ' ') << "the picture starts in column 12";
  for (const std::string& row : BannerRows()) {
    EXPECT_LE(row.size(), 71u);
    EXPECT_EQ(row.substr(0, 11), std::string(11, ' '));
    for (char c : row) {
      // 219 to 223 are the five block characters; a '#' or '_' left untranslated falls outside.
      const auto byte = static_cast<std::uint8_t>(c);
      EXPECT_TRUE(byte == ' ' || (byte >= 219 && byte <= 223)) << int(byte);
    }
  }
}

TEST_F(StatusScreenTest, TextsOverwriteOnlyTheCellsTheyCover) {
  std::vector<Row> expected = ExpectedPicture();
  StatusScreen display(console_);
  // A shorter title over a longer one leaves the longer one's tail.
  display.ShowMemberTitle(" CATAGORY UPDATE ");
  display.ShowMemberTitle(" INBOUND ");
  // The new title has 9 characters and the old one 17, so the last 8, " UPDATE ", remain.
  Put(expected, 9, 34, 15, " INBOUND  UPDATE ");
  // A counter that grows is rewritten whole and grows to the right.
  display.ShowNew(" 9");
  display.ShowNew(" 10");
  Put(expected, 15, 13, 14, " 10");
  display.ShowDestination("1:100/1");
  Put(expected, 13, 59, 14, "1:100/1");
  ExpectScreen(expected);
}

// Every text of a run beside its label, in its colour.
TEST_F(StatusScreenTest, EachRunTextGoesBesideItsLabel) {
  std::vector<Row> expected = ExpectedPicture();
  StatusScreen display(console_);
  display.ShowCoordinatorTitle(" CO-ORDINATOR OUTBOUND ");
  display.ShowListCount(" 4");
  display.ShowDuplicates(" 2");
  Put(expected, 9, 28, 15, " CO-ORDINATOR OUTBOUND ");
  Put(expected, 13, 13, 14, " 4");
  Put(expected, 17, 13, 14, " 2");
  ExpectScreen(expected);

  // The clear puts blanks over the title in the colour last shown.
  display.ClearCoordinatorTitle();
  Put(expected, 9, 28, 14, std::string(32, ' '));
  display.ShowCoordinatorTitle(" CATAGORIES UPDATE ");
  // This title is 19 characters long and turns columns 28 to 46 white; 47 to 59 keep the colour of
  // the clear.
  Put(expected, 9, 28, 15, " CATAGORIES UPDATE ");
  display.ShowCoordinatorListCount(" 12");
  // Starts a column later than the " 4" shown before, so its leading blank is what wipes out the 4
  // in column 14.
  Put(expected, 13, 14, 14, " 12");
  ExpectScreen(expected);
}

}  // namespace
}  // namespace tarnwick::run
