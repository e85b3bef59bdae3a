/*
 * Converts between the single-byte text of the DOS screen and UTF-8. One 256-entry glyph table
 * drives both directions: a byte indexes it directly and the code point found is encoded, while
 * UTF-8 input is decoded by hand and each code point is searched for in a sorted copy of that
 * table. The copy is built on first use and only read afterwards. Bad or unmappable input becomes
 * "?" in the result, so callers get no error to check.
 */
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarnwick::platform {
namespace {

// What the DOS text screen shows for each byte. The bytes below 32 and 127
// are glyphs there (smileys, arrows, the house), not control characters;
// byte 0 shows as a blank.
constexpr std::array<char16_t, 256> kGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A,
    0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D,
    0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C,
    0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564,
    0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Unicode -> byte, sorted by code point, for the typed text. Byte 0 and the
// blank share U+0020; the blank wins.
std::array<std::pair<char16_t, std::uint8_t>, 255> MakeReverse() {
  std::array<std::pair<char16_t, std::uint8_t>, 255> reverse{};
  for (int byte = 1; byte < 256; ++byte) {
    // Byte 0 has no slot, so each byte lands one index lower, which is why 255 entries are enough.
    reverse[static_cast<std::size_t>(byte - 1)] = {kGlyphs[static_cast<std::size_t>(byte)],
                                                   static_cast<std::uint8_t>(byte)};
  }
  // Pairs compare by code point first, which is the order the binary search in UnicodeToCp437
  // depends on.
  std::sort(reverse.begin(), reverse.end());
  return reverse;
}

// Picks the shortest form by range; surrogates and values above U+10FFFF are not checked here. For
// example U+2500 takes three bytes: 0xE0|2, 0x80|0x14, 0x80|0, that is E2 94 80.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The byte whose glyph is `code`, "?" when code page 437 has none.
// Printable ASCII maps to itself.
std::uint8_t UnicodeToCp437(char32_t code) {
  static const auto kReverse = MakeReverse();
  if (code >= 0x20 && code < 0x7F) return static_cast<std::uint8_t>(code);
  // The comparison is made in 32 bits, so a code point above U+FFFF is not cut down to some
  // glyph's value; it runs to the end and gives "?".
  auto it = std::lower_bound(kReverse.begin(), kReverse.end(), code,
                             [](const auto& entry, char32_t value) { return entry.first < value; });
  // lower_bound stops at the first entry not below `code`, which may be a different glyph, hence
  // the equality test.
  if (it != kReverse.end() && it->first == code) return it->second;
  return '?';
}

}  // namespace

std::string Cp437GlyphUtf8(std::uint8_t byte) {
  std::string out;
  // An eight-bit index cannot leave the 256-entry table, so no range check is needed.
  AppendUtf8(out, kGlyphs[byte]);
  return out;
}

// Judges the lead byte alone; the caller must still check the bytes after it. 0x80-0xBF only
// continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up would exceed
// U+10FFFF, so these give 0.
std::size_t Utf8SequenceLength(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::string Utf8ToCp437(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto lead = static_cast<std::uint8_t>(utf8[i]);
    std::size_t length = Utf8SequenceLength(lead);
    if (length == 1) {
      // Plain ASCII bytes, control bytes included, stay as they are.
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    char32_t code = 0;
    // The bounds test must come before the loop below, which reads up to utf8[i + length - 1]
    // unchecked.
    bool valid = length != 0 && i + length <= utf8.size();
    if (valid) {
      // Strips the length marker from the lead: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4
      // bytes. For C3 A9, 0xC3 & 0x1F is 3, then (3 << 6) | 0x29 gives U+00E9, which maps to byte
      // 0x82.
      code = lead & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) {
        auto next = static_cast<std::uint8_t>(utf8[i + k]);
        if ((next & 0xC0) != 0x80) {
          valid = false;
          break;
        }
        code = (code << 6) | (next & 0x3F);
      }
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not text.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // The lead byte alone cannot rule these out: E0 80 AF decodes to 0x2F, below the three-byte
    // minimum of 0x800, and ED A0 80 to the surrogate 0xD800.
    if (valid && (code < kMinimum[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)) {
      valid = false;
    }
    // One "?" stands for the whole broken run, so C0 AF gives a single "?". A byte that is no
    // continuation is kept for the next pass: C3 followed by "(" gives "?(".
    if (!valid) {
      out += '?';
      // Skip the lead byte and whatever continuation bytes follow it.
      ++i;
      while (i < utf8.size() && (static_cast<std::uint8_t>(utf8[i]) & 0xC0) == 0x80) ++i;
      continue;
    }
    out += static_cast<char>(UnicodeToCp437(code));
    i += length;
  }
  return out;
}

}  // namespace tarnwick::platform
