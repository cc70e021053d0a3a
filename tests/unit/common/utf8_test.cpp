#include "common/utf8.h"

#include <gtest/gtest.h>

namespace larkscrib::utf8 {
namespace {

TEST(Utf8, CountsScalarValuesNotBytes) {
  struct Case {
    std::string_view text;
    std::size_t scalars;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"h\xC3\xA9llo", 5},                  // é is two bytes
      {"\xE2\x80\x94", 1},                  // em dash, three bytes
      {"\xF0\x9F\x8E\x99\xEF\xB8\x8F", 2},  // microphone emoji + variation selector
      {"a\xFF"
       "b",
       3},              // an invalid byte counts once
      {"\xE2\x80", 2},  // a truncated sequence is two invalid bytes
  };
  for (const auto& c : cases) EXPECT_EQ(count_scalars(c.text), c.scalars) << c.text;
}

TEST(Utf8, TakeNeverSplitsASequence) {
  EXPECT_EQ(take_scalars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(take_scalars("\xF0\x9F\x8E\x99x", 1), "\xF0\x9F\x8E\x99");
  EXPECT_EQ(take_scalars("abc", 10), "abc");
  EXPECT_EQ(take_scalars("abc", 0), "");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view text, trimmed;
  };
  const Case cases[] = {
      {"  hi \n", "hi"},
      {"\xC2\xA0\xE3\x80\x80hi\xE2\x80\x83", "hi"},  // no-break, ideographic, em spaces
      {" \t\r\n", ""},
      {"a b", "a b"},
      {"\xE2\x80\x8Bhi", "\xE2\x80\x8Bhi"},  // zero-width space is not White_Space
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace larkscrib::utf8
