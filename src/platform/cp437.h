// Code page 437, the character set of the DOS text screen, and UTF-8, the
// terminal's. A table of the glyphs the DOS screen shows is used rather than
// iconv, which maps bytes 0-31 and 127 to control characters instead of the
// smileys, arrows and the house that the screen shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The Unicode code point of the glyph the DOS screen shows for `byte`
// (byte 0 shows as a blank, U+0020).
char16_t Cp437ToUnicode(std::uint8_t byte);
// The glyph of one byte as UTF-8.
std::string Cp437GlyphUtf8(std::uint8_t byte);
// Every byte as its glyph in UTF-8.
std::string Cp437ToUtf8(std::string_view cp437);

// The byte whose glyph is `code`, "?" when code page 437 has none.
// Printable ASCII maps to itself.
std::uint8_t UnicodeToCp437(char32_t code);
// Typed UTF-8 text in code page 437: each character its byte, "?" for a
// character the code page lacks and for each malformed sequence. ASCII bytes
// (control bytes included) are kept as they are.
std::string Utf8ToCp437(std::string_view utf8);
// The byte count of the UTF-8 sequence that `lead` begins: 1 for ASCII, 2-4,
// or 0 when `lead` cannot begin one.
std::size_t Utf8SequenceLength(std::uint8_t lead);

}  // namespace tarnwick::platform
