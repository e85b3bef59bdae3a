#include "platform/utf8_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarnwick::platform {
namespace {

// Feeds the bytes one by one; what comes out as text: a character as its
// code page 437 byte, a control byte as "<hex>"; "|" marks the bytes that
// completed nothing.
std::string Assemble(std::string_view bytes) {
  Utf8Assembler utf8;
  std::string out;
  for (char c : bytes) {
    const std::vector<TypedInput> typed = utf8.Add(static_cast<std::uint8_t>(c));
    if (typed.empty()) out += '|';
    for (const TypedInput& input : typed) {
      if (input.kind == TypedInput::Kind::kCharacter) {
        out += static_cast<char>(input.byte);
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += std::string("<") + kHex[input.byte >> 4] + kHex[input.byte & 15] + ">";
      }
    }
  }
  return out;
}

TEST(Utf8Assembler, BytesInCharactersOut) {
  struct Case {
    std::string bytes;
    std::string typed;
  };
  const Case cases[] = {
      {"ab 1~", "ab 1~"},
      {"\r\n\x08\x7F\x01\x1B", "<0D><0A><08><7F><01><1B>"},  // ASCII control bytes as typed
      {"\xC3\xBC", "|\x81"},                                 // ü
      {"\xE2\x82\xAC", "||?"},                               // € is not in the code page
      {"\xE2\x96\x91", "||\xB0"},                            // ░
      {"\xE2\x98\xBA", "||\x01"},                            // ☺ is a character, not a control
      {"\xF0\x9F\x98\x80", "|||?"},                          // beyond the code page
      {"\xC0\xAF", "??"},                                    // 0xC0 begins nothing; a stray continuation
      {"\xE0\x80\xAF", "||?"},                               // overlong
      {"\xED\xA0\x80", "||?"},                               // a surrogate
      {"\xF4\x90\x80\x80", "|||?"},                          // beyond U+10FFFF
      {"\x80\xBF", "??"},
      {"\xF5\xFF", "??"},
      {"\303a", "|?a"},            // cut short by a character
      {"\xE2\x82\r", "||?<0D>"},   // ... by Enter, which still counts
      {"\xC3\xC3\xA9", "|?\x82"},  // ... by the lead of the next one
      {"\xC3\xA9\xA9", "|\x82?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Assemble(c.bytes), c.typed) << c.bytes;
}

}  // namespace
}  // namespace tarnwick::platform
