/*
 * Runs Result through its success and failure sides, with parse_digit supplying a computed value
 * or a message wrapped by fail.
 */
#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace larkscrib {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail(std::string("not a digit: ") + c);
  // The digit characters are contiguous, so '7' - '0' gives 7.
  return c - '0';
}

TEST(Result, CarriesValueOrError) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);

  auto bad = parse_digit('x');
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "not a digit: x");
}

TEST(Result, MovesOutMoveOnlyValues) {
  Result<std::unique_ptr<int>> held(std::make_unique<int>(3));
  // A unique_ptr cannot be copied, so value() is called on an rvalue and ownership passes to
  // taken.
  std::unique_ptr<int> taken = std::move(held).value();
  EXPECT_EQ(*taken, 3);
}

TEST(Result, VoidResultHasNoValue) {
  Result<void> done;
  EXPECT_TRUE(done.ok());
  Result<void> failed = fail("disk full");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk full");
}

}  // namespace
}  // namespace larkscrib
