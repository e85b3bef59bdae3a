#include "run/status_screen.h"

#include <string_view>

namespace tarnwick::run {
namespace {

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

std::string Blocks(std::string_view art) {
  std::string out;
  for (char c : art) {
    switch (c) {
      case '#': out += kFullBlock; break;
      case '_': out += kLowerHalf; break;
      case '[': out += kLeftHalf; break;
      case ']': out += kRightHalf; break;
      case '"': out += kUpperHalf; break;
      default: out += c; break;
    }
  }
  return out;
}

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
  console.SetColour(5);
  console.MoveTo(2, 1);
  for (const std::string& row : BannerRows()) console.PrintLine(row);

  console.SetColour(12);
  console.MoveTo(7, 1);
  console.PrintLine(std::string(21, ' ') + "Ver 2.2.1");

  console.SetColour(2);
  console.MoveTo(8, 1);
  console.PrintLine(FrameRow(kTopLeft, kHorizontal, kTopRight));
  const std::string middle = FrameRow(kVertical, ' ', kVertical);
  for (int i = 0; i < 12; ++i) console.PrintLine(middle);
  console.PrintLine(FrameRow(kBottomLeft, kHorizontal, kBottomRight));

  console.ShowAt(11, 8, 10, "Records");
  console.ShowAt(13, 5, 11, "VELDRIS: ");
  console.ShowAt(15, 6, 11, "New   : ");
  console.ShowAt(17, 6, 11, "Dupes : ");
  console.ShowAt(13, 50, 11, "To Node: ");
  console.SetColour(7);
}

}  // namespace tarnwick::run
