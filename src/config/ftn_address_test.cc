/*
 * Checks the three readers of address texts against tables of inputs, from the loosest to the
 * strictest. ParseFtnAddress takes nearly any text and is tested for the numbers it gives and,
 * separately, for the numbers it refuses. HasFullAddressForm looks only at separators and at
 * whether each piece begins with a number, and CheckAddressForm takes plain digits alone. The same
 * text can therefore pass one and fail another: "2:250/10 Home" parses and has the full form,
 * while a trailing word makes CheckAddressForm answer kNotFullForm. The tests share no state, so
 * their order does not matter.
 */
#include "config/ftn_address.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace tarnwick::config {
namespace {

struct ParseCase {
  std::string text;
  FtnAddress expected;
};

// GoogleTest finds this overload through the argument's namespace, so it must stay in the same one
// as ParseCase. The quotes make leading and trailing blanks visible.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseFtnAddressTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseFtnAddressTest, GivesTheNumbers) {
  const ParseCase& c = GetParam();
  auto parsed = ParseFtnAddress(c.text);
  // ASSERT rather than EXPECT: the lines below read through the result, which needs a value to be
  // there.
  ASSERT_TRUE(parsed.ok()) << parsed.status().ToString();
  EXPECT_EQ(parsed->zone, c.expected.zone) << "text \"" << c.text << "\"";
  EXPECT_EQ(parsed->net, c.expected.net) << "text \"" << c.text << "\"";
  EXPECT_EQ(parsed->node, c.expected.node) << "text \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseFtnAddressTest,
    ::testing::Values(
        ParseCase{"2:250/10", {2, 250, 10}}, ParseCase{"0:0/0" + std::string(30, ' '), {0, 0, 0}},
        ParseCase{"2:250/10" + std::string(27, ' '), {2, 250, 10}},
        // Halves go to the even neighbour.
        ParseCase{"1:2/3.5", {1, 2, 4}}, ParseCase{"1:2/4.5", {1, 2, 4}}, ParseCase{"1:2/3.4", {1, 2, 3}},
        ParseCase{"1:2/-2.5", {1, 2, -2}}, ParseCase{"1:2/.5", {1, 2, 0}}, ParseCase{"1:2/.51", {1, 2, 1}},
        // Read as far as the number goes.
        ParseCase{"2:250/10 Home Board", {2, 250, 10}}, ParseCase{"2:250/10.", {2, 250, 10}},
        ParseCase{"2:250/1E2", {2, 250, 100}}, ParseCase{"2:250/1e+1", {2, 250, 10}},
        ParseCase{"2:250/15E-1", {2, 250, 2}}, ParseCase{"2:250/1E", {2, 250, 1}}, ParseCase{"2:250/1Ex", {2, 250, 1}},
        ParseCase{"2:250/1.5.5", {2, 250, 2}}, ParseCase{"2:250/1E-400", {2, 250, 0}},
        // Blanks before a number are skipped; a sign is taken.
        ParseCase{" 2: 250/ 10", {2, 250, 10}}, ParseCase{"+2:-250/+10", {2, -250, 10}},
        ParseCase{"2 :250/10", {2, 250, 10}}, ParseCase{"x:y/z", {0, 0, 0}}, ParseCase{"-:+/.", {0, 0, 0}},
        // More than one separator.
        ParseCase{"1:2:3/4", {1, 3, 4}}, ParseCase{"1:2/3/4", {1, 2, 4}}, ParseCase{"1:2/3:4", {1, 2, 3}},
        // The edges of what a signed 16-bit number holds.
        ParseCase{"32767:-32768/0", {32767, -32768, 0}}, ParseCase{"1:2/32767.4", {1, 2, 32767}},
        ParseCase{"1:2/-32768.5", {1, 2, -32768}},
        // Texts without the full form: the missing pieces are 0.
        ParseCase{"", {0, 0, 0}}, ParseCase{"250/10", {0, 250, 10}}, ParseCase{"2:250", {2, 250, 0}},
        ParseCase{"250", {0, 250, 0}}, ParseCase{"/10", {0, 0, 10}}, ParseCase{"Home Board", {0, 0, 0}}),
    [](const ::testing::TestParamInfo<ParseCase>& param) {
      // The text itself, as far as a test name can hold it: letters and
      // digits kept, "-" "+" "." written out, anything else one "_".
      std::string name = "Text" + std::to_string(param.index) + "_";
      // The prefix ends in "_", so name.back() always has a character to look at and a leading
      // blank adds nothing. "1:2/-2.5" at index 6 becomes Text6_1_2_minus2dot5. Different texts
      // can shrink to the same letters, as "2:250/10" and " 2: 250/ 10" do, so the index is what
      // keeps the names unique.
      for (char c : param.param.text) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        else if (c == '-') name += "minus";
        else if (c == '+') name += "plus";
        else if (c == '.') name += "dot";
        else if (name.back() != '_') name += '_';
      }
      if (param.param.text.empty()) name += "empty";
      return name;
    });

// The range is checked after rounding: 32767.5 goes to the even 32768 and is refused, while
// 32767.4 and -32768.5 in the table above still fit.
TEST(ParseFtnAddress, RefusesNumbersThatCannotBeStored) {
  for (const char* text : {"1:2/32768", "1:2/32767.5", "1:2/-32769", "1:2/-32768.6", "40000:1/1", "1:-40000/1",
                           "1:2/1E5", "1:2/1E400", "1:2/99999999999999999999", "70000/1", "2:70000"}) {
    auto parsed = ParseFtnAddress(text);
    EXPECT_FALSE(parsed.ok()) << text;
    if (!parsed.ok()) {
      // The error carries the whole address text, not just the piece that was too large.
      EXPECT_EQ(parsed.status().path(), text);
    }
  }
}

TEST(HasFullAddressForm, AcceptsOnlyZoneNetNode) {
  EXPECT_TRUE(HasFullAddressForm("2:250/10"));
  EXPECT_TRUE(HasFullAddressForm(" 2: 250/ 10"));
  EXPECT_TRUE(HasFullAddressForm("2:250/10.5"));
  EXPECT_TRUE(HasFullAddressForm("-1:+2/3"));
  EXPECT_TRUE(HasFullAddressForm("2:250/10 Home"));
  // ParseFtnAddress gives numbers for these too, with 0 for a missing piece, so only this check
  // tells "2:250/" from "2:250/0".
  for (const char* text : {"", "250/10", "2:250", "2/250:10", "2:250/", ":250/10", "2:/10", "2:250/x", "a:250/10",
                           "1:2:3/4", "1:2/3/4", "Home Board"}) {
    EXPECT_FALSE(HasFullAddressForm(text)) << text;
  }
}

// A long run of digits cannot overflow: the value stops growing once it passes 32767, so twenty
// nines stop at 99999 and give kOutOfRange.
TEST(CheckAddressForm, PlainDigitsZoneNetNodeUpTo32767) {
  struct Case {
    const char* text;
    AddressForm form;
  };
  const Case cases[] = {
      {"2:250/10", AddressForm::kUsable},
      {"0:0/0", AddressForm::kUsable},
      {"0:0/0"
       "                              ",
       AddressForm::kUsable},  // as read from the field
      {"32767:32767/32767", AddressForm::kUsable},
      {"1:100/32768", AddressForm::kOutOfRange},
      {"99999999999999999999:1/1", AddressForm::kOutOfRange},
      {"hello", AddressForm::kNotFullForm},
      {"1:100", AddressForm::kNotFullForm},
      {"100/7", AddressForm::kNotFullForm},
      {"", AddressForm::kNotFullForm},
      {" 1:100/7", AddressForm::kNotFullForm},
      {"1: 100/7", AddressForm::kNotFullForm},
      {"1:100/7 Home", AddressForm::kNotFullForm},
      {"1:100/7.1", AddressForm::kNotFullForm},
      {"1:100/7@fidonet", AddressForm::kNotFullForm},
      {"-1:100/7", AddressForm::kNotFullForm},
      {"+1:100/7", AddressForm::kNotFullForm},
      {"1:100/7/8", AddressForm::kNotFullForm},
      {"1:2:100/7", AddressForm::kNotFullForm},
      {"1:/7", AddressForm::kNotFullForm},
      {"1:100/", AddressForm::kNotFullForm},
  };
  // The brackets show where a text's blanks begin and end.
  for (const Case& c : cases) EXPECT_EQ(CheckAddressForm(c.text), c.form) << "[" << c.text << "]";
}

}  // namespace
}  // namespace tarnwick::config
