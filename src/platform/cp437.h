// Code page 437, the character set of the DOS text screen, and UTF-8, the
// terminal's. A table of the glyphs the DOS screen shows is used rather than
// iconv, which maps bytes 0-31 and 127 to control characters instead of the
// smileys, arrows and the house that the screen shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The glyph the DOS screen shows for `byte`, as UTF-8 (byte 0 shows as a
// blank).
std::string Cp437GlyphUtf8(std::uint8_t byte);

// Code page 437 text as UTF-8 for a reader off the DOS screen (a terminal,
// JSON, a web page, a metrics label), where a control byte means something
// else than its glyph: each byte `escape` gives text for becomes that text
// (`escape` maps a byte to std::optional<std::string>); each other control
// byte (0x00-0x1F, 0x7F) becomes `control`; printable ASCII stays as it is;
// the rest becomes its glyph.
template <typename Escape>
std::string Cp437ForReader(std::string_view cp437, std::string_view control, Escape escape) {
  std::string out;
  out.reserve(cp437.size());
  for (const char c : cp437) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (std::optional<std::string> escaped = escape(byte)) {
      out += *escaped;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += control;
    } else if (byte < 0x80) {
      out += c;
    } else {
      out += Cp437GlyphUtf8(byte);
    }
  }
  return out;
}

// Typed UTF-8 text in code page 437: each character the byte whose glyph it
// is, "?" for a character the code page lacks and for each malformed
// sequence. ASCII bytes (control bytes included) are kept as they are.
std::string Utf8ToCp437(std::string_view utf8);
// The byte count of the UTF-8 sequence that `lead` begins: 1 for ASCII, 2-4,
// or 0 when `lead` cannot begin one.
std::size_t Utf8SequenceLength(std::uint8_t lead);

}  // namespace tarnwick::platform
