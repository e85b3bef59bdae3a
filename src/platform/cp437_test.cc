#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

TEST(Cp437, GlyphsOfTheDosScreen) {
  EXPECT_EQ(Cp437ToUtf8("\x01\x02\x03\x10\x18\x1A\x1F\x7F"), "☺☻♥►↑→▼⌂");
  EXPECT_EQ(Cp437ToUtf8("\xB0\xB1\xB2\xDB\xDC\xDD\xDE\xDF"), "░▒▓█▄▌▐▀");
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB\xBA\xC8\xBC\xDA\xC4\xBF\xB3\xC0\xD9"), "╔═╗║╚╝┌─┐│└┘");
  EXPECT_EQ(Cp437ToUtf8("\x80\x82\x9B\xE1\xE3\xF8\xFE"), "Çé¢ßπ°■");
  EXPECT_EQ(Cp437ToUtf8(std::string_view("A\0z", 3)), "A z");
  EXPECT_EQ(Cp437ToUnicode(0xFF), 0x00A0);
}

TEST(Cp437, EveryGlyphMapsBackToItsByte) {
  for (int byte = 1; byte < 256; ++byte) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<std::uint8_t>(byte))), byte) << byte;
  }
  EXPECT_EQ(UnicodeToCp437(U' '), ' ');
}

TEST(Cp437, TypedUtf8) {
  struct Case {
    std::string utf8;
    std::string cp437;
  };
  const Case cases[] = {
      {"plain ASCII 123", "plain ASCII 123"},
      {"Müller Café", "M\x81ller Caf\x82"},
      {"½ ° £", "\xAB \xF8 \x9C"},
      {"€ 日本 😀", "? ?? ?"},           // not in the code page
      {"\xC3", "?"},                      // cut short
      {"\xC3(", "?("},
      {"\xC0\xAF", "?"},                  // overlong
      {"\xED\xA0\x80", "?"},              // surrogate
      {"\xFF\xFE", "??"},
      {"\x80z", "?z"},                    // a stray continuation byte
      {"tab\there", "tab\there"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437) << c.utf8;
}

}  // namespace
}  // namespace tarnwick::platform
