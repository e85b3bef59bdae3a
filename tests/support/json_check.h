// A strict reader of JSON text for tests of what tarnwickctl prints: the
// first fault of a text (not JSON, or an object that holds a key twice,
// which most readers take silently and answer with one of the two values).
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tarnwick::support {

class JsonChecker {
 public:
  explicit JsonChecker(std::string_view text) : text_(text) {}

  // Nothing when the text is one JSON value (and blanks around it) whose
  // objects each hold every key once; else what is wrong, and where.
  std::optional<std::string> Problem() {
    Blanks();
    if (!Value()) return problem_;
    Blanks();
    if (at_ != text_.size()) {
      Fail("text after the value");
      return problem_;
    }
    return std::nullopt;
  }

 private:
  bool Fail(const std::string& what) {
    if (!problem_) problem_ = what + " at byte " + std::to_string(at_);
    return false;
  }
  void Blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }
  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return Fail("not a value");
    at_ += word.size();
    return true;
  }
  bool String(std::string* out) {
    if (!Take('"')) return Fail("no string");
    std::string value;
    while (at_ < text_.size() && text_[at_] != '"') {
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c < 0x20) return Fail("a control byte in a string");
      if (c == '\\') {
        ++at_;
        if (at_ >= text_.size()) return Fail("a string cut short");
        const char escaped = text_[at_];
        if (escaped == 'u') {
          if (at_ + 4 >= text_.size()) return Fail("a \\u escape cut short");
          for (std::size_t i = 1; i <= 4; ++i) {
            if (std::string_view("0123456789abcdefABCDEF").find(text_[at_ + i]) == std::string_view::npos)
              return Fail("a \\u escape of no hex digits");
          }
          value += text_.substr(at_ - 1, 6);
          at_ += 5;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) return Fail("an unknown escape");
        value += '\\';
        value += escaped;
        ++at_;
        continue;
      }
      value += static_cast<char>(c);
      ++at_;
    }
    if (!Take('"')) return Fail("a string cut short");
    if (out) *out = std::move(value);
    return true;
  }
  bool Number() {
    const std::size_t start = at_;
    Take('-');
    while (at_ < text_.size() && std::string_view("0123456789.eE+-").find(text_[at_]) != std::string_view::npos) ++at_;
    if (at_ == start || (at_ == start + 1 && text_[start] == '-')) return Fail("not a value");
    return true;
  }
  bool Object() {
    ++at_;
    std::set<std::string> keys;
    Blanks();
    if (Take('}')) return true;
    for (;;) {
      Blanks();
      std::string key;
      if (!String(&key)) return false;
      if (!keys.insert(key).second) return Fail("the key \"" + key + "\" twice in one object");
      Blanks();
      if (!Take(':')) return Fail("no ':' after a key");
      Blanks();
      if (!Value()) return false;
      Blanks();
      if (Take('}')) return true;
      if (!Take(',')) return Fail("no ',' or '}' in an object");
    }
  }
  bool Array() {
    ++at_;
    Blanks();
    if (Take(']')) return true;
    for (;;) {
      Blanks();
      if (!Value()) return false;
      Blanks();
      if (Take(']')) return true;
      if (!Take(',')) return Fail("no ',' or ']' in an array");
    }
  }
  bool Value() {
    if (at_ >= text_.size()) return Fail("no value");
    switch (text_[at_]) {
      case '{':
        return Object();
      case '[':
        return Array();
      case '"':
        return String(nullptr);
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::optional<std::string> problem_;
};

// JsonChecker(text).Problem(): nothing for sound JSON whose objects each
// hold every key once.
inline std::optional<std::string> JsonProblem(std::string_view text) { return JsonChecker(text).Problem(); }

}  // namespace tarnwick::support
