/*
 * Paints the fixed picture once and then writes titles and counters over single spots in it.
 * PaintStatusScreen has to come first, because the StatusScreen methods draw neither frame nor
 * labels and a later paint would cover their texts. Both sides take their rows from the same
 * constants, so a label and its counter move together. The banner is translated from readable art
 * on first use and kept.
 */
#include "run/status_screen.h"

#include <string_view>

namespace tarnwick::run {
namespace {

using platform::DosColour;

// Where the runs write into the picture.
constexpr int kTitleRow = 9;
constexpr int kMemberTitleColumn = 34;
constexpr int kCoordinatorTitleColumn = 28;
// The clear covers columns 28 to 59; a title longer than this would leave its tail behind.
constexpr int kCoordinatorTitleWidth = 32;
constexpr int kListRow = 13;
constexpr int kNewRow = 15;
constexpr int kDuplicatesRow = 17;
// The labels on the left end with a blank in this column: "VELDRIS: " from column 5 and "New   : "
// from column 6 both reach 13. A count passed as " 9" puts its blank here and its digit in column
// 14.
constexpr int kCounterColumn = 13;
constexpr int kDestinationColumn = 59;
constexpr DosColour kTitleColour = DosColour::kWhite;
constexpr DosColour kCounterColour = DosColour::kYellow;
constexpr DosColour kLabelColour = DosColour::kLightCyan;

// Code page 437 block and box characters.
constexpr char kFullBlock = '\xDB';
constexpr char kLowerHalf = '\xDC';
constexpr char kLeftHalf = '\xDD';
constexpr char kRightHalf = '\xDE';
constexpr char kUpperHalf = '\xDF';
constexpr char kTopLeft = '\xDA';
constexpr char kTopRight = '\xBF';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomRight = '\xD9';
constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';

// The banner drawn in plain characters so that the letters can be read here:
// '#' full block, '_' lower half, '"' upper half, '[' left half, ']' right half.
constexpr std::string_view kBannerArt[4] = {
    "#####  _###_  ####_  #_  #  #   #  #####  _###_  #  _\"",
    "  #    #   #  #   #  #\"_ #  #   #   ]#[   #   \"  #_\"  ",
    "  #    #####  ####\"  # \"_#  # _ #   ]#[   #   _  #\"_  ",
    "  #    #   #  #  \"_  #  \"#  \"#\"#\"  #####  \"###\"  #  \"_",
};

// Gives one byte for each character of the art, so the columns stay aligned. Blanks pass through
// the default branch.
std::string Blocks(std::string_view art) {
  std::string out;
  for (char c : art) {
    switch (c) {
      case '#':
        out += kFullBlock;
        break;
      case '_':
        out += kLowerHalf;
        break;
      case '[':
        out += kLeftHalf;
        break;
      case ']':
        out += kRightHalf;
        break;
      case '"':
        out += kUpperHalf;
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

// Makes 79 characters: a blank, the left edge, 76 of the fill and the right edge. Column 80 is
// left alone.
std::string FrameRow(char left, char fill, char right) {
  return std::string(" ") + left + std::string(76, fill) + right;
}

}  // namespace

const std::array<std::string, 4>& BannerRows() {
  static const std::array<std::string, 4> rows = [] {
    std::array<std::string, 4> r;
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = std::string(11, ' ') + Blocks(kBannerArt[i]);
    return r;
  }();
  return rows;
}

void PaintStatusScreen(platform::Console& console) {
  console.SetColour(DosColour::kMagenta);
  // Each PrintLine ends its row, so the four banner rows fall on rows 2 to 5.
  console.MoveTo(2, 1);
  for (const std::string& row : BannerRows()) console.PrintLine(row);

  console.SetColour(DosColour::kLightRed);
  console.MoveTo(7, 1);
  console.PrintLine(std::string(21, ' ') + "Ver 2.2.1");

  console.SetColour(DosColour::kGreen);
  console.MoveTo(8, 1);
  console.PrintLine(FrameRow(kTopLeft, kHorizontal, kTopRight));
  const std::string middle = FrameRow(kVertical, ' ', kVertical);
  // Twelve rows after the top edge on row 8 fill 9 to 20 and put the bottom edge on 21.
  for (int i = 0; i < 12; ++i) console.PrintLine(middle);
  console.PrintLine(FrameRow(kBottomLeft, kHorizontal, kBottomRight));

  // The labels must follow the frame, whose middle rows would blank them out.
  console.ShowAt(11, 8, DosColour::kLightGreen, "Records");
  console.ShowAt(kListRow, 5, kLabelColour, "VELDRIS: ");
  console.ShowAt(kNewRow, 6, kLabelColour, "New   : ");
  console.ShowAt(kDuplicatesRow, 6, kLabelColour, "Dupes : ");
  console.ShowAt(kListRow, 50, kLabelColour, "To Node: ");
  console.SetColour(DosColour::kLightGrey);
}

// Clears nothing first: a shorter title leaves the end of a longer one standing.
void StatusScreen::ShowMemberTitle(std::string_view title) {
  console_.ShowAt(kTitleRow, kMemberTitleColumn, kTitleColour, title);
}

void StatusScreen::ShowCoordinatorTitle(std::string_view title) {
  console_.ShowAt(kTitleRow, kCoordinatorTitleColumn, kTitleColour, title);
}

void StatusScreen::ClearCoordinatorTitle() {
  // Sets no colour, so the blanks take the one last used on the console.
  console_.MoveTo(kTitleRow, kCoordinatorTitleColumn);
  console_.PrintLine(std::string(kCoordinatorTitleWidth, ' '));
}

void StatusScreen::ShowListCount(std::string_view count) {
  console_.ShowAt(kListRow, kCounterColumn, kCounterColour, count);
}

void StatusScreen::ShowCoordinatorListCount(std::string_view count) {
  // One column right of the other counters, so " 12" fills columns 14 to 16.
  console_.ShowAt(kListRow, kCounterColumn + 1, kCounterColour, count);
}

void StatusScreen::ShowNew(std::string_view count) { console_.ShowAt(kNewRow, kCounterColumn, kCounterColour, count); }

void StatusScreen::ShowDuplicates(std::string_view count) {
  console_.ShowAt(kDuplicatesRow, kCounterColumn, kCounterColour, count);
}

void StatusScreen::ShowDestination(std::string_view address) {
  console_.ShowAt(kListRow, kDestinationColumn, kCounterColour, address);
}

}  // namespace tarnwick::run
