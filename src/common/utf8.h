#pragma once
// Unicode helpers over UTF-8 text. Invalid bytes count as one scalar value each, so counting
// and truncation never fail and never split a valid sequence.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace larkscrib::utf8 {

// The number of Unicode scalar values in `text`.
std::size_t count_scalars(std::string_view text);

// The first `max_scalars` scalar values of `text`.
std::string_view take_scalars(std::string_view text, std::size_t max_scalars);

// `text` without leading and trailing characters of the Unicode White_Space property.
std::string_view trim(std::string_view text);

// The scalar value encoded at byte `at` of `text` and its length in bytes; no value, and length
// 1, for a byte that starts no well-formed sequence (overlong, a surrogate, above U+10FFFF, cut
// short).
struct Scalar {
  std::optional<char32_t> value;
  std::size_t length;
};
Scalar scalar_at(std::string_view text, std::size_t at);

// Whether every byte of `text` belongs to a well-formed sequence.
bool is_valid(std::string_view text);

}  // namespace larkscrib::utf8
