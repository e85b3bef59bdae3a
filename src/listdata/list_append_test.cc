// The appends beside a list door, record by record: which bytes of the list
// are the run's own, and what a torn record of its own looks like. The
// appends inside whole runs are tested with the runs
// (exchange/list_append_run_test.cc).
#include "listdata/list_append.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace tarnwick::listdata {
namespace {

TEST(AppendedRecords, KnowsItsOwnBytesAndForgetsWhatACutTookAway) {
  AppendedRecords records(4);
  const std::string bytes = "abcdefgh";
  records.Add(8, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), 8));
  auto span = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  EXPECT_TRUE(records.OwnsBytes(9, span("bcd")));
  EXPECT_TRUE(records.OwnsBytes(12, span("efg")));
  EXPECT_FALSE(records.OwnsBytes(10, span("cde")));  // across two records
  EXPECT_FALSE(records.OwnsBytes(9, span("bcx")));
  records.ForgetBeyond(14);
  EXPECT_FALSE(records.OwnsBytes(12, span("efg")));
  EXPECT_TRUE(records.OwnsBytes(8, span("ab")));
  records.ForgetBeyond(0);
  EXPECT_TRUE(records.empty());
}

TEST(AppendedRecords, ATornRecordIsOursCutShortAndNothingElse) {
  const std::string ours = "abcdefgh";
  struct Case {
    std::string found;
    bool torn;
  };
  const std::vector<Case> cases = {
      {std::string(8, '\0'), true},          // nothing written yet
      {"abc" + std::string(5, '\0'), true},  // cut inside
      {"abcdefg" + std::string(1, '\0'), true},
      {"abcdefgh", false},  // whole
      {"abcXefgh", false},  // edited by the door since
      {"abc" + std::string(4, '\0') + "h", false},
      {"DOORDOOR", false},
  };
  auto span = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  for (const Case& c : cases) EXPECT_EQ(IsTornRecord(span(c.found), span(ours)), c.torn) << c.found;
}

}  // namespace
}  // namespace tarnwick::listdata
