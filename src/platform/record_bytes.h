// Little-endian numbers and fixed-width text fields of stored records.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// A text field of N bytes in code page 437, blank-padded on the right.
template <std::size_t N>
using FixedText = std::array<char, N>;

inline void PutLe16(std::span<std::uint8_t> out, std::size_t offset, std::uint16_t value) {
  out[offset] = static_cast<std::uint8_t>(value & 0xFF);
  out[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline std::uint16_t GetLe16(std::span<const std::uint8_t> in, std::size_t offset) {
  return static_cast<std::uint16_t>(in[offset] | (in[offset + 1] << 8));
}
inline void PutLe16s(std::span<std::uint8_t> out, std::size_t offset, std::int16_t value) {
  PutLe16(out, offset, static_cast<std::uint16_t>(value));
}
inline std::int16_t GetLe16s(std::span<const std::uint8_t> in, std::size_t offset) {
  return static_cast<std::int16_t>(GetLe16(in, offset));
}

inline void PutLe64(std::span<std::uint8_t> out, std::size_t offset, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline std::uint64_t GetLe64(std::span<const std::uint8_t> in, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(in[offset + i]) << (8 * i);
  return value;
}

// The field's bytes, copied from/to a record image.
template <std::size_t N>
void PutText(std::span<std::uint8_t> out, std::size_t offset, const FixedText<N>& field) {
  for (std::size_t i = 0; i < N; ++i) out[offset + i] = static_cast<std::uint8_t>(field[i]);
}
template <std::size_t N>
void GetText(std::span<const std::uint8_t> in, std::size_t offset, FixedText<N>& field) {
  for (std::size_t i = 0; i < N; ++i) field[i] = static_cast<char>(in[offset + i]);
}

// Stores a text into a field: blank-padded on the right, cut at the width.
template <std::size_t N>
void SetText(FixedText<N>& field, std::string_view text) {
  field.fill(' ');
  std::copy_n(text.begin(), std::min(N, text.size()), field.begin());
}
// The whole field, trailing blanks included.
template <std::size_t N>
std::string FieldText(const FixedText<N>& field) {
  return std::string(field.begin(), field.end());
}

// Removes trailing blanks (byte 32 only).
inline std::string_view TrimRight(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}
// The field's text without its trailing blanks (byte 32 only): what a
// setting or a name of a record is when it is shown or compared.
template <std::size_t N>
std::string TrimmedText(const FixedText<N>& field) {
  return std::string(TrimRight(std::string_view(field.data(), N)));
}
// Removes leading blanks (byte 32 only).
inline std::string_view TrimLeft(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && text[begin] == ' ') ++begin;
  return text.substr(begin);
}
inline std::string_view Trim(std::string_view text) { return TrimLeft(TrimRight(text)); }
// Upper-cases the letters a to z only.
inline char UpperAz(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline std::string UpperAz(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAz(c);
  return out;
}
// The trimmed (trailing blanks), a-z upper-cased form used to compare names and keys.
template <std::size_t N>
std::string ComparisonKey(const FixedText<N>& field) {
  return UpperAz(TrimmedText(field));
}

}  // namespace tarnwick::platform
