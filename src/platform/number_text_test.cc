#include "platform/number_text.h"

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

TEST(NumberText, SignPlaceWholeNumbersAndFractions) {
  struct Case {
    double value;
    Precision precision;
    const char* text;
  };
  const Case cases[] = {
      {0, Precision::kSingle, " 0"},
      {-0.0, Precision::kSingle, " 0"},
      {3, Precision::kSingle, " 3"},
      {9, Precision::kSingle, " 9"},
      {10, Precision::kSingle, " 10"},
      {-7, Precision::kSingle, "-7"},
      {123456789, Precision::kDouble, " 123456789"},
      {40, Precision::kDouble, " 40"},
      // A record count of a file whose length is not a whole number of records.
      {500.0 / 450, Precision::kSingle, " 1.111111"},
      {1000.0 / 450, Precision::kSingle, " 2.222222"},
      {1000.0 / 450, Precision::kDouble, " 2.222222222222222"},
      {500.0 / 450, Precision::kDouble, " 1.111111111111111"},
      {0.5, Precision::kSingle, " .5"},
      {0.5, Precision::kDouble, " .5"},
      {-0.5, Precision::kSingle, "-.5"},
      {1.5, Precision::kSingle, " 1.5"},
      {1.25, Precision::kDouble, " 1.25"},
      // The last digit rounded, trailing zeros dropped.
      {2.0 / 3, Precision::kSingle, " .6666667"},
      {2.0 / 3, Precision::kDouble, " .6666666666666666"},
      {1.0 / 450, Precision::kSingle, " .002222222"},
      {900.0 / 450 + 1.0 / 450, Precision::kSingle, " 2.002222"},
      {1234.0 / 450, Precision::kSingle, " 2.742222"},
      {450449.0 / 450, Precision::kSingle, " 1000.998"},
      {4500449.0 / 450, Precision::kSingle, " 10001"},  // the rounding carries into the whole part
      {2.99999999, Precision::kSingle, " 3"},
      {12345.675, Precision::kDouble, " 12345.675"},
      {-1000.0 / 450, Precision::kDouble, "-2.222222222222222"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberText(c.value, c.precision), c.text)
        << c.value << (c.precision == Precision::kSingle ? " single" : " double");
  }
}

TEST(NumberText, GrowsToTheRightAsTheCountGrows) {
  // The counter is rewritten in place: its first cell is always the sign place.
  EXPECT_EQ(NumberText(9).size(), 2u);
  EXPECT_EQ(NumberText(10).size(), 3u);
  EXPECT_EQ(NumberText(10).substr(0, 1), " ");
}

}  // namespace
}  // namespace tarnwick::platform
