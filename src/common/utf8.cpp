/*
 * Walks UTF-8 text one scalar value at a time through a single strict decoder that the public
 * functions share. An invalid byte is consumed alone, so each walk moves forward and ends.
 */
#include "common/utf8.h"

#include <array>
#include <cstdint>

namespace larkscrib::utf8 {
namespace {

struct Decoded {
  char32_t scalar;
  std::size_t length;  // bytes consumed; 1 for an invalid byte
};

// Lies above U+10FFFF, so no decoded scalar can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// `at` must be below the text's size, since the lead byte is read unchecked.
Decoded decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  char32_t scalar = 0;
  if (lead < 0x80) return {lead, 1};
  if ((lead & 0xE0) == 0xC0)
    length = 2, scalar = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0)
    length = 3, scalar = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0)
    length = 4, scalar = lead & 0x07;
  else
    return {kInvalid, 1};
  if (at + length > text.size()) return {kInvalid, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {kInvalid, 1};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    scalar = (scalar << 6) | (byte(i) & 0x3F);
  }
  // Smallest scalar allowed per length, indexed by length. C0 80 decodes to 0 in two bytes, below
  // 0x80, and is refused as overlong.
  constexpr std::array<char32_t, 5> kMinimum{0, 0, 0x80, 0x800, 0x10000};
  if (scalar < kMinimum[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
    return {kInvalid, 1};
  }
  return {scalar, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += decode(text, at).length) ++count;
  return count;
}

std::string_view take_scalars(std::string_view text, std::size_t max_scalars) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < max_scalars && at < text.size(); ++taken) {
    at += decode(text, at).length;
  }
  return text.substr(0, at);
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode(text, begin);
    if (!is_white_space(d.scalar)) break;
    begin += d.length;
  }
  // The end moves only past characters that are not white space: for " a b " it goes 2, then 4,
  // giving "a b". Text of white space alone leaves it at begin, so the result is empty.
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const Decoded d = decode(text, at);
    at += d.length;
    if (!is_white_space(d.scalar)) end = at;
  }
  return text.substr(begin, end - begin);
}

Scalar scalar_at(std::string_view text, std::size_t at) {
  const Decoded d = decode(text, at);
  if (d.scalar == kInvalid) return {std::nullopt, 1};
  return {d.scalar, d.length};
}

bool is_valid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = decode(text, at);
    if (d.scalar == kInvalid) return false;
    at += d.length;
  }
  return true;
}

}  // namespace larkscrib::utf8
