// Typed bytes -> the characters of a line input. Pure: one byte goes in, what
// it completes comes out, so tests feed a keyboard's bytes one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::platform {

// One unit of typed input: an ASCII control byte as typed (Enter, Backspace,
// ...), or a character in code page 437.
struct TypedInput {
  enum class Kind { kControl, kCharacter };
  Kind kind = Kind::kCharacter;
  std::uint8_t byte = 0;

  bool operator==(const TypedInput&) const = default;
};

class Utf8Assembler {
 public:
  // Takes one byte typed; returns what it completes, in order:
  // - an ASCII byte at once: bytes below 32 and DEL (127) as kControl, the
  //   printable ones as kCharacter;
  // - the first bytes of a UTF-8 character nothing until its last one, then
  //   the character in code page 437 ("?" for one the code page lacks, and
  //   for an overlong form, a surrogate or a value beyond U+10FFFF);
  // - "?" for a byte that can begin no character (a stray continuation
  //   byte, 0xC0, 0xC1, 0xF5-0xFF);
  // - "?" for a character cut short by a byte that does not continue it,
  //   then what that byte is in turn.
  // Note: a character in code page 437 may be any byte, a control byte's
  // value included (U+263A is 1): it is a kCharacter all the same.
  std::vector<TypedInput> Add(std::uint8_t byte);

 private:
  std::string partial_;  // the first bytes of a UTF-8 character
  std::size_t expected_ = 0;
};

}  // namespace tarnwick::platform
