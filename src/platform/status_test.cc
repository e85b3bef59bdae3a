/*
 * Checks the report text of a Status and the macro that hands failures up, using two small
 * functions that halve a number once and twice.
 */
#include "platform/status.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

Result<int> Half(int n) {
  if (n % 2 != 0) return Status::Error("halve", "", "odd number");
  return n / 2;
}

Status Quarter(int n, int& out) {
  TW_ASSIGN_OR_RETURN(int half, Half(n));
  // Here the macro assigns to an existing variable instead of declaring one.
  TW_ASSIGN_OR_RETURN(out, Half(half));
  return Status::Ok();
}

TEST(Status, ReportNamesOperationPathAndReason) {
  Status s = Status::IoError("open", "/srv/bbs/veldris.dat", ENOENT);
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(s.IsNotFound());
  EXPECT_EQ(s.ToString(), "open /srv/bbs/veldris.dat: No such file or directory");
}

TEST(Status, AssignOrReturnPassesFailureUp) {
  int out = 0;
  EXPECT_TRUE(Quarter(8, out).ok());
  EXPECT_EQ(out, 2);
  // 6 halves to 3, so the second step fails.
  Status s = Quarter(6, out);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.reason(), "odd number");
}

}  // namespace
}  // namespace tarnwick::platform
