/*
 * Collects the bytes of a UTF-8 character in partial_ until expected_ of them are there, then
 * converts them in one go. Between characters partial_ is empty, and that alone tells Add whether
 * a byte continues something or starts afresh.
 */
#include "platform/utf8_assembler.h"

#include "platform/cp437.h"

namespace tarnwick::platform {
namespace {

constexpr std::uint8_t kDelete = 0x7F;

bool IsContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

TypedInput Character(std::uint8_t byte) { return {TypedInput::Kind::kCharacter, byte}; }

}  // namespace

std::vector<TypedInput> Utf8Assembler::Add(std::uint8_t byte) {
  std::vector<TypedInput> out;
  if (!partial_.empty()) {
    if (IsContinuation(byte)) {
      partial_ += static_cast<char>(byte);
      if (partial_.size() < expected_) return out;
      // Utf8ToCp437 turns a character that is no text into "?".
      for (char c : Utf8ToCp437(partial_)) out.push_back(Character(static_cast<std::uint8_t>(c)));
      partial_.clear();
      return out;
    }
    // A character cut short by another byte.
    partial_.clear();
    // No return here: the byte that cut the character short is still handled below, so 0xC3 and
    // then "a" give "?" and "a".
    out.push_back(Character('?'));
  }
  if (byte < 0x20 || byte == kDelete) {
    out.push_back({TypedInput::Kind::kControl, byte});
  } else if (byte < 0x80) {
    out.push_back(Character(byte));
  } else if ((expected_ = Utf8SequenceLength(byte)) == 0) {
    out.push_back(Character('?'));
  } else {
    partial_ = static_cast<char>(byte);
  }
  return out;
}

}  // namespace tarnwick::platform
