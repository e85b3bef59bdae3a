#include "platform/key_decoder.h"

namespace tarnwick::platform {
namespace {

constexpr std::uint8_t kEscape = 0x1B;
// A sequence longer than any key sends is garbage; it ends there.
constexpr int kLongestSequence = 16;

Key Character(std::uint8_t byte) { return Key{Key::Kind::kCharacter, byte}; }
Key Extended() { return Key{Key::Kind::kExtended, 0}; }

}  // namespace

std::vector<Key> KeyDecoder::Add(std::uint8_t byte) {
  switch (state_) {
    case State::kIdle:
      if (byte == kEscape) {
        state_ = State::kEscape;
        return {};
      }
      return {Character(byte)};
    case State::kEscape:
      if (byte == '[') {
        state_ = State::kSequence;
        sequenceLength_ = 0;
        return {};
      }
      if (byte == 'O') {
        state_ = State::kSs3;
        return {};
      }
      if (byte == kEscape) return {Character(kEscape)};  // the second ESC waits in turn
      state_ = State::kIdle;
      return {Character(kEscape), Character(byte)};
    case State::kSs3:
      state_ = State::kIdle;
      return {Extended()};
    case State::kSequence:
      // Parameter and intermediate bytes (0x20-0x3F) continue a sequence, a
      // final byte (0x40-0x7E) ends it; anything else cuts it short and is
      // taken as a key of its own.
      if (byte >= 0x20 && byte <= 0x3F && ++sequenceLength_ < kLongestSequence) return {};
      state_ = State::kIdle;
      if (byte >= 0x40 && byte <= 0x7E) return {Extended()};
      if (byte >= 0x20 && byte <= 0x3F) return {Extended()};
      {
        std::vector<Key> keys{Extended()};
        for (const Key& key : Add(byte)) keys.push_back(key);
        return keys;
      }
  }
  return {};
}

std::vector<Key> KeyDecoder::Timeout() {
  State state = state_;
  state_ = State::kIdle;
  switch (state) {
    case State::kIdle:
      return {};
    case State::kEscape:
      return {Character(kEscape)};
    case State::kSequence:
    case State::kSs3:
      return {Extended()};
  }
  return {};
}

}  // namespace tarnwick::platform
