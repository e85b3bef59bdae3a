/*
 * Checks the log lines and screen row that ReportBuiltPacket leaves, with and without an
 * announcement, using a separate node for each case.
 */
#include "exchange/packet_report.h"

#include <gtest/gtest.h>

#include "support/outbound_fixture.h"

namespace tarnwick::exchange {
namespace {

using outbound_test::OutboundNode;

TEST(ReportBuiltPacket, LogsAndShowsWhatTheBuildDid) {
  OutboundNode n;
  ASSERT_TRUE(ReportBuiltPacket(n.context, {transport::Announcement{"2:200/5", "59.MSG"}, "VRO00005.001"}).ok());
  EXPECT_EQ(n.log.lines, std::vector<std::string>{"Packet to Node 2:200/5, attached to 59.MSG"});
  // substr(58) runs to the row's end, so nothing may follow the address.
  EXPECT_EQ(n.RowText(13).substr(58), "2:200/5");
  EXPECT_EQ(n.console.screen().At(13, 59).colour, 14);

  // A packet still waiting took the records: nothing new to show.
  OutboundNode waiting;
  // The empty braces leave the announcement unset, which selects the update message.
  ASSERT_TRUE(ReportBuiltPacket(waiting.context, {}).ok());
  EXPECT_EQ(waiting.log.lines, std::vector<std::string>{"Updated Existing IBBS Data Packet"});
  EXPECT_EQ(waiting.RowText(13), "");
}

}  // namespace
}  // namespace tarnwick::exchange
