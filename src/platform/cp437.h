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

// The glyph the DOS screen shows for `byte`, as UTF-8 (byte 0 shows as a
// blank).
std::string Cp437GlyphUtf8(std::uint8_t byte);

// Typed UTF-8 text in code page 437: each character the byte whose glyph it
// is, "?" for a character the code page lacks and for each malformed
// sequence. ASCII bytes (control bytes included) are kept as they are.
std::string Utf8ToCp437(std::string_view utf8);
// The byte count of the UTF-8 sequence that `lead` begins: 1 for ASCII, 2-4,
// or 0 when `lead` cannot begin one.
std::size_t Utf8SequenceLength(std::uint8_t lead);

}  // namespace tarnwick::platform
