// A strict reader of JSON text for the tests of tarnwickctl's --json output:
// whether a text is JSON (RFC 8259) and no object in it names a key twice.
// A script's JSON library keeps one of two equal keys and drops the other
// without a word, so a key twice is as wrong as a missing brace.
//
//   EXPECT_EQ(support::JsonProblem(out), "") << out;
//
// Output of several lines (one report per line) is checked line by line
// with JsonLinesProblem.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace tarnwick::support {

class JsonChecker {
 public:
  explicit JsonChecker(std::string_view text) : text_(text) {}

  // "" when the whole text is one JSON value (blanks around it allowed),
  // else what is wrong and at which byte.
  std::string Problem() {
    SkipBlanks();
    if (!Value(0)) return problem_;
    SkipBlanks();
    if (at_ != text_.size()) Fail("text after the value");
    return problem_;
  }

 private:
  static constexpr int kDeepest = 64;

  bool Fail(const std::string& what) {
    if (problem_.empty()) problem_ = what + " at byte " + std::to_string(at_);
    return false;
  }
  void SkipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return Fail("not a JSON value");
    at_ += word.size();
    return true;
  }
  static bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  // \\uXXXX at at_, moved past.
  bool Hex4(unsigned* code) {
    if (at_ + 6 > text_.size()) return Fail("a \\u escape cut short");
    *code = 0;
    for (std::size_t i = at_ + 2; i < at_ + 6; ++i) {
      const char c = text_[i];
      if (!IsHex(c)) return Fail("a \\u escape that is not hex");
      *code = *code * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    at_ += 6;
    return true;
  }
  static void AppendUtf8(unsigned code, std::string& out) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // A string; its decoded bytes (escapes turned into their UTF-8) in `out`.
  bool String(std::string* out) {
    if (at_ >= text_.size() || text_[at_] != '"') return Fail("a string expected");
    ++at_;
    while (at_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return Fail("a control byte in a string");
      if (c == '\\') {
        if (at_ + 1 >= text_.size()) return Fail("an escape cut short");
        const char e = text_[at_ + 1];
        if (e == 'u') {
          unsigned code = 0;
          if (!Hex4(&code)) return false;
          if (code >= 0xDC00 && code <= 0xDFFF) return Fail("a lone low surrogate");
          if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (text_.substr(at_, 2) != "\\u" || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF)
              return Fail("a high surrogate without its low one");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          if (out) AppendUtf8(code, *out);
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return Fail("an unknown escape");
        if (out) out->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e);
        at_ += 2;
        continue;
      }
      if (c >= 0x80) {
        const std::size_t from = at_;
        if (!Utf8Sequence()) return false;
        if (out) out->append(text_.substr(from, at_ - from));
      } else {
        if (out) out->push_back(static_cast<char>(c));
        ++at_;
      }
    }
    return Fail("a string without its closing quote");
  }

  // One well-formed UTF-8 sequence at at_ (no overlong form, no surrogate,
  // nothing above U+10FFFF), moved past.
  bool Utf8Sequence() {
    const unsigned char lead = static_cast<unsigned char>(text_[at_]);
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return Fail("a byte that begins no UTF-8 sequence");
    }
    if (at_ + length > text_.size()) return Fail("a UTF-8 sequence cut short");
    for (std::size_t i = 1; i < length; ++i) {
      const unsigned char c = static_cast<unsigned char>(text_[at_ + i]);
      if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return Fail("a broken UTF-8 sequence");
    }
    at_ += length;
    return true;
  }

  bool Number() {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    auto digits = [this] {
      const std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - from;
    };
    if (at_ < text_.size() && text_[at_] == '0') {
      ++at_;
    } else if (digits() == 0) {
      at_ = start;
      return Fail("not a JSON value");
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (digits() == 0) return Fail("a fraction without digits");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (digits() == 0) return Fail("an exponent without digits");
    }
    return true;
  }

  bool Object(int depth) {
    ++at_;  // '{'
    std::set<std::string> keys;
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      SkipBlanks();
      const std::size_t keyAt = at_;
      std::string key;
      if (!String(&key)) return false;
      if (!keys.insert(key).second) {
        at_ = keyAt;
        return Fail("the key \"" + key + "\" a second time in one object");
      }
      SkipBlanks();
      if (at_ >= text_.size() || text_[at_] != ':') return Fail("':' expected");
      ++at_;
      SkipBlanks();
      if (!Value(depth + 1)) return false;
      SkipBlanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') {
        ++at_;
        return true;
      }
      return Fail("',' or '}' expected");
    }
  }

  bool Array(int depth) {
    ++at_;  // '['
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      SkipBlanks();
      if (!Value(depth + 1)) return false;
      SkipBlanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ']') {
        ++at_;
        return true;
      }
      return Fail("',' or ']' expected");
    }
  }

  bool Value(int depth) {
    if (depth > kDeepest) return Fail("nested too deep");
    if (at_ >= text_.size()) return Fail("a value expected");
    switch (text_[at_]) {
      case '{':
        return Object(depth);
      case '[':
        return Array(depth);
      case '"':
        return String(nullptr);
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number();
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string problem_;
};

// "" when `text` is one JSON value with no key twice in any object.
inline std::string JsonProblem(std::string_view text) { return JsonChecker(text).Problem(); }

// "" when every line of `text` is such a value and the text ends with a
// line end; else the first line's problem, with its number.
inline std::string JsonLinesProblem(std::string_view text) {
  if (text.empty()) return "no JSON at all";
  if (text.back() != '\n') return "the last line has no line end";
  std::size_t number = 1;
  for (std::size_t start = 0; start < text.size(); ++number) {
    const std::size_t end = text.find('\n', start);
    const std::string problem = JsonProblem(text.substr(start, end - start));
    if (!problem.empty()) return "line " + std::to_string(number) + ": " + problem;
    start = end + 1;
  }
  return "";
}

}  // namespace tarnwick::support
