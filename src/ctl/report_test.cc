/*
 * Checks how a report comes out as JSON and as text, and when items leave a report that has an
 * emit function.
 */
#include "ctl/report.h"

#include <sstream>

#include <gtest/gtest.h>

namespace tarnwick::ctl {
namespace {

TEST(Report, JsonEscapesAndTurnsCodePage437IntoUtf8) {
  EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // The literal is split because a hex escape takes every hex digit after it: \x01A would be the
  // single byte 0x1A. The length 3 counts 0x01, 'A' and the newline.
  EXPECT_EQ(JsonString(std::string("\x01"
                                   "A\n",
                                   3)),
            "\"\\u0001A\\u000a\"");
  EXPECT_EQ(JsonString("\x82t\xe9"), "\"\xc3\xa9t\xce\x98\"");  // é t Θ
  // A zero byte is escaped like the other control bytes and does not end the string.
  EXPECT_EQ(JsonString(std::string(1, '\0')), "\"\\u0000\"");
}

TEST(Report, OneJsonObjectOnOneLineAndOneTextLineAnItem) {
  // The false must reach the end of the JSON, while the text form below shows only the item lines.
  Report report{"check", false, {}, {}};
  report.Add("problem", "problem: x")
      .Add("code", std::string("binkd-node"))
      .Add("line", std::int64_t{3})
      .Add("taken", true);
  report.Add("summary", "1 problem(s)");
  std::ostringstream json;
  WriteJson(report, json);
  EXPECT_EQ(json.str(),
            "{\"command\":\"check\",\"items\":[{\"kind\":\"problem\",\"text\":\"problem: x\","
            "\"code\":\"binkd-node\",\"line\":3,\"taken\":true},{\"kind\":\"summary\",\"text\":\"1 problem(s)\"}],"
            "\"ok\":false}\n");
  std::ostringstream text;
  WriteText(report, text);
  EXPECT_EQ(text.str(), "problem: x\n1 problem(s)\n");
}

TEST(Report, ItemsGoOutAsTheyAreMadeWhenEmitted) {
  std::vector<std::string> seen;
  Report report{"show", true, {}, [&seen](const Item& item) {
                  seen.push_back(item.text + "/" + std::to_string(item.fields.size()));
                }};
  report.Add("record", "#1").Add("record", std::int64_t{1});
  EXPECT_TRUE(seen.empty());  // its fields may still come
  report.Add("record", "#2").Add("record", std::int64_t{2}).Add("key", std::string("K"));
  // #1 leaves when #2 is added, with its one field; #2 is held until Flush and leaves with two.
  EXPECT_EQ(seen, std::vector<std::string>{"#1/1"});
  report.Flush();
  EXPECT_EQ(seen, (std::vector<std::string>{"#1/1", "#2/2"}));
  EXPECT_TRUE(report.items.empty());
}

}  // namespace
}  // namespace tarnwick::ctl
