/*
 * Checks the date and time texts against fixed values, zero-filling included, and the host clock
 * for plausible results.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "platform/posix_clock.h"

namespace tarnwick::platform {
namespace {

TEST(Clock, DateAndTimeTexts) {
  LocalTime time{2024, 3, 7, 9, 5, 0};
  EXPECT_EQ(DateText(time), "03-07-2024");
  EXPECT_EQ(TimeText(time), "09:05:00");
  LocalTime evening{1999, 12, 31, 23, 59, 59};
  EXPECT_EQ(DateText(evening), "12-31-1999");
  EXPECT_EQ(TimeText(evening), "23:59:59");
}

TEST(Clock, HostClockGivesAPlausibleLocalTime) {
  PosixClock clock;
  LocalTime now = clock.Now();
  // The host's time cannot be known in advance, so only ranges and text widths are checked.
  EXPECT_GE(now.year, 2020);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12);
  EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
  EXPECT_EQ(DateText(now).size(), 10u);
  EXPECT_EQ(TimeText(now).size(), 8u);
}

}  // namespace
}  // namespace tarnwick::platform
