/*
 * Exercises the text side of updating: filling an endpoint address, accepting only https, taking
 * one platform's entry out of a JSON manifest, and ordering versions. Each test feeds literal
 * input to one function, and the only shared value is a constant platform, so the tests can run in
 * any order. Manifest errors are checked by their text too, because the word "platforms" separates
 * a release that lacks this platform from a manifest that is broken.
 */
#include "update/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace larkscrib::update {
namespace {

using ::testing::HasSubstr;

const Platform kLinux{"linux", "x86_64"};

// Encoded braces match with hex digits in either case, %7B or %7b, and a repeated placeholder is
// filled each time. An unknown name stays in the address as it was instead of turning into
// nothing.
TEST(Endpoint, PlaceholdersAreFilledAsWrittenAndPercentEncoded) {
  const struct {
    const char* address;
    const char* filled;
  } cases[] = {
      {"https://h/api/v1/update/"
       "check?current_version={{current_version}}&target={{target}}-{{arch}}",
       "https://h/api/v1/update/check?current_version=0.2.9&target=linux-x86_64"},
      {"https://h/c?v=%7B%7Bcurrent_version%7D%7D&t=%7b%7btarget%7d%7d-%7B%7Barch%7D%7D",
       "https://h/c?v=0.2.9&t=linux-x86_64"},
      {"https://h/{{target}}/{{target}}", "https://h/linux/linux"},
      {"https://h/{{unknown}}", "https://h/{{unknown}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_endpoint(c.address, "0.2.9", kLinux), c.filled);
}

TEST(Endpoint, OnlyHttpsCounts) {
  EXPECT_TRUE(is_https("https://127.0.0.1:8788/x"));
  EXPECT_TRUE(is_https("HTTPS://example.org"));
  for (const char* address : {"http://127.0.0.1/x", "https:/x", "ftp://x", "", "https://",
                              " https://x", "file:///etc/passwd"})
    EXPECT_FALSE(is_https(address)) << address;
}

TEST(Manifest, TakesTheRunningPlatformsEntry) {
  // The Windows entry stands first, so a parser that simply took the first entry would return
  // w.zip and fail here.
  auto release = parse_manifest(R"({"version": "0.3.0", "notes": "- Faster", "pub_date":
      "2026-12-01T00:00:00Z", "platforms": {
      "windows-x86_64": {"url": "https://h/w.zip", "signature": "c2ln"},
      "linux-x86_64": {"url": "https://h/l.tar.gz", "signature": "bGludXg="}}})",
                                kLinux);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "0.3.0");
  EXPECT_EQ(release->notes, "- Faster");
  EXPECT_EQ(release->pub_date, "2026-12-01T00:00:00Z");
  EXPECT_EQ(release->url, "https://h/l.tar.gz");
  EXPECT_EQ(release->signature, "bGludXg=");
}

TEST(Manifest, AMissingPlatformNamesPlatforms) {
  for (const char* body :
       {R"({"version": "0.3.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})",
        R"({"version": "0.3.0", "platforms": {}})", R"({"version": "0.3.0"})",
        R"({"version": "0.3.0", "platforms": []})"}) {
    // A missing entry, an empty object, a missing member and a member of the wrong type must all
    // give the same kind of error.
    auto refused = parse_manifest(body, kLinux);
    ASSERT_FALSE(refused) << body;
    EXPECT_THAT(refused.error(), HasSubstr("platforms")) << body;
  }
}

TEST(Manifest, OtherFaultsAreFailuresWithoutThatWord) {
  // Well-formed JSON, but nested deeply enough to exhaust the stack of a recursive parser; it has
  // to come back as an ordinary failure.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  // The notes hold 2 << 20 = 2,097,152 characters. As the body has no platforms member, parsing it
  // without a size limit would give an error naming platforms, and the test would notice.
  const std::string huge = R"({"version": "0.3.0", "notes": ")" + std::string(2 << 20, 'x') + "\"}";
  const std::string cases[] = {
      "not json",
      "[]",
      R"({"notes": "no version"})",
      R"({"version": 3})",
      deep,
      huge,
      R"({"version": "0.3.0", "platforms": {"linux-x86_64": {"url": "u"}}})",
      R"({"version": "0.3.0", "platforms": {"linux-x86_64": {"url": 1, "signature": "s"}}})",
  };
  for (const auto& body : cases) {
    auto refused = parse_manifest(body, kLinux);
    ASSERT_FALSE(refused) << body.substr(0, 80);
    EXPECT_THAT(refused.error(), ::testing::Not(HasSubstr("platforms"))) << body.substr(0, 80);
  }
}

TEST(Manifest, BracketsInsideStringsDoNotCountAsNesting) {
  // Real nesting here is three objects deep, while a count that ignored strings would add 101
  // levels. The escaped quote before the last bracket checks that \" does not end the string
  // early.
  const std::string notes(100, '[');
  auto release = parse_manifest(R"({"version": "1.0.0", "notes": ")" + notes +
                                    R"(\"[", "platforms": {"linux-x86_64": {"url": "u",
                                    "signature": "s"}}})",
                                kLinux);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->notes, notes + "\"[");
}

TEST(Versions, CompareBySemanticVersionPrecedence) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.2.9", "0.2.9", 0},
      {"0.2.10", "0.2.9", 1},
      {"0.10.0", "0.9.99", 1},
      {"1.0.0", "0.99.99", 1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b).value(), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result, so each row covers both directions. The
    // values are compared exactly: 1 and -1, not just any positive or negative number.
    EXPECT_EQ(compare_versions(c.b, c.a).value(), -c.order) << c.b << " vs " << c.a;
  }
  // A leading v or a missing third number is a failure and is not guessed at, whichever argument
  // has it.
  EXPECT_FALSE(compare_versions("v1.0.0", "0.2.9"));
  EXPECT_FALSE(compare_versions("0.2.9", "1.0"));
}

}  // namespace
}  // namespace larkscrib::update
