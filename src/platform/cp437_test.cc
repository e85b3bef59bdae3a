#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

// Each byte as the screen shows it, one glyph after the other.
std::string Glyphs(std::string_view cp437) {
  std::string out;
  for (char c : cp437) out += Cp437GlyphUtf8(static_cast<std::uint8_t>(c));
  return out;
}

TEST(Cp437, GlyphsOfTheDosScreen) {
  EXPECT_EQ(Glyphs("\x01\x02\x03\x10\x18\x1A\x1F\x7F"), "☺☻♥►↑→▼⌂");
  EXPECT_EQ(Glyphs("\xB0\xB1\xB2\xDB\xDC\xDD\xDE\xDF"), "░▒▓█▄▌▐▀");
  EXPECT_EQ(Glyphs("\xC9\xCD\xBB\xBA\xC8\xBC\xDA\xC4\xBF\xB3\xC0\xD9"), "╔═╗║╚╝┌─┐│└┘");
  EXPECT_EQ(Glyphs("\x80\x82\x9B\xE1\xE3\xF8\xFE"), "Çé¢ßπ°■");
  EXPECT_EQ(Glyphs(std::string_view("A\0z", 3)), "A z");
  EXPECT_EQ(Cp437GlyphUtf8(0xFF), "\u00A0");
}

// What the screen shows, typed back, is the byte shown.
TEST(Cp437, EveryGlyphTypedBackIsItsByte) {
  for (int byte = 1; byte < 256; ++byte) {
    const std::string glyph = Cp437GlyphUtf8(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(Utf8ToCp437(glyph), std::string(1, static_cast<char>(byte))) << byte;
  }
  // Byte 0 and the blank share the blank's glyph; the blank wins.
  EXPECT_EQ(Utf8ToCp437(Cp437GlyphUtf8(0)), " ");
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
      {"€ 日本 😀", "? ?? ?"},  // not in the code page
      {"\xC3", "?"},           // cut short
      {"\xC3(", "?("},
      {"\xC0\xAF", "?"},      // overlong
      {"\xED\xA0\x80", "?"},  // surrogate
      {"\xFF\xFE", "??"},
      {"\x80z", "?z"},  // a stray continuation byte
      {"tab\there", "tab\there"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437) << c.utf8;
}

// Text for a reader off the screen: the escape comes first (a control byte
// included), then the control rule, then ASCII and the glyphs.
TEST(Cp437, TextForAReaderOffTheScreen) {
  const auto escapeNewLineAndAmp = [](std::uint8_t byte) -> std::optional<std::string> {
    if (byte == '\n') return "\\n";
    if (byte == '&') return "&amp;";
    return std::nullopt;
  };
  EXPECT_EQ(Cp437ForReader("a&b\nc\x01\x7f"
                           "d\xc4\x81",
                           ".", escapeNewLineAndAmp),
            "a&amp;b\\nc..d\u2500\u00fc");
  EXPECT_EQ(Cp437ForReader("", ".", escapeNewLineAndAmp), "");
}

}  // namespace
}  // namespace tarnwick::platform
