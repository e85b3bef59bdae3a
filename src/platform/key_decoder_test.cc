#include "platform/key_decoder.h"

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

// Feeds bytes; "~" in the script stands for a timeout. The keys come back as
// text: a character as itself, ESC as "<esc>", an extended key as "<ext>".
std::string Decode(std::string_view script) {
  KeyDecoder decoder;
  std::string out;
  auto show = [&out](const std::vector<Key>& keys) {
    for (const Key& key : keys) {
      if (key.kind == Key::Kind::kExtended) {
        out += "<ext>";
      } else if (key.character == 0x1B) {
        out += "<esc>";
      } else {
        out += static_cast<char>(key.character);
      }
    }
  };
  for (char c : script) {
    if (c == '~') {
      show(decoder.Timeout());
    } else {
      show(decoder.Add(static_cast<std::uint8_t>(c)));
    }
  }
  return out;
}

TEST(KeyDecoder, BytesAndSequences) {
  struct Case {
    const char* script;
    const char* keys;
  };
  const Case cases[] = {
      {"abc\r", "abc\r"},
      {"\xC3\xA9", "\xC3\xA9"},  // UTF-8 passes byte by byte
      {"\x1b[A", "<ext>"},       // arrow up
      {"\x1b[15~", "<ext>"},     // F5
      {"\x1b[1;5C", "<ext>"},    // ctrl+right
      {"\x1bOP", "<ext>"},       // F1
      {"\x1b[Ax", "<ext>x"},
      {"\x1b~", "<esc>"},  // a lone ESC becomes a key on the timeout
      {"\x1b", ""},        // ... and not before
      {"\x1bq", "<esc>q"},
      {"\x1b\x1b~", "<esc><esc>"},
      {"\x1b[~", "<ext>"},      // a sequence cut short
      {"\x1b[1\r", "<ext>\r"},  // cut by a control byte, which is a key
      {"\x1b[\x1b[B", "<ext><ext>"},
      {"~a~", "a"},  // a timeout with nothing pending is nothing
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.script), c.keys) << c.script;
}

TEST(KeyDecoder, OverlongSequenceEnds) {
  EXPECT_EQ(Decode("\x1b[" + std::string(40, '1') + "x"), "<ext>" + std::string(24, '1') + "x");
}

TEST(KeyDecoder, PendingWhileASequenceIsOpen) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.pending());
  (void)decoder.Add(0x1B);
  EXPECT_TRUE(decoder.pending());
  (void)decoder.Add('[');
  EXPECT_TRUE(decoder.pending());
  (void)decoder.Add('D');
  EXPECT_FALSE(decoder.pending());
}

}  // namespace
}  // namespace tarnwick::platform
