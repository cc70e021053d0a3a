/*
 * Signs data with keys made for the test and checks that verification accepts that data under that
 * key and refuses everything else tried. The fixture parses the public half of a key pair, and the
 * tests hand key, signature and data to the in-memory verifier or to the one that reads a file.
 * Damaged signatures are made by decoding a good one to its text lines, changing them and encoding
 * them again.
 */
#include "update/minisign.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "fakes/minisign_tool.h"

namespace larkscrib::update {
namespace {

using testing::base64;
using ::testing::HasSubstr;
using testing::MinisignKeys;

// The decoded .minisig file's lines, for making damaged signatures.
std::string decode_lines(const std::string& encoded);

class Minisign : public ::testing::Test {
 protected:
  // Must stay declared before key: members are initialised in declaration order, and key is parsed
  // from this one.
  MinisignKeys keys;
  MinisignPublicKey key = parse_minisign_public_key(keys.public_key()).value();
  // The length is given because the literal contains a zero byte; without it the string would end
  // after 14 of its 27 bytes.
  const std::string package = std::string("package bytes \0 with a zero", 27);
};

TEST_F(Minisign, AcceptsSignaturesOfTheToolInBothForms) {
  // The prehashed form signs a BLAKE2b-512 digest and the legacy form the data itself, so each
  // needs its own case.
  EXPECT_TRUE(verify_minisign(key, keys.sign(package), package)) << "prehashed";
  EXPECT_TRUE(verify_minisign(key, keys.sign(package, /*legacy=*/true), package)) << "legacy";
  EXPECT_TRUE(verify_minisign(key, keys.sign(""), "")) << "an empty package";
}

// A downloaded package is verified from its file, read in blocks; the same signatures pass and
// fail, and the signed comment comes back.
TEST_F(Minisign, VerifiesAFileFromItsPositionAsItVerifiesBytes) {
  const std::string big(300 * 1024 + 7, 'x');  // several blocks and a partial one
  for (bool legacy : {false, true}) {
    for (const std::string& data : {package, big, std::string()}) {
      const std::string signature =
          keys.sign(data, legacy, "timestamp:1\tfile:larkscrib-0.3.0.tar.gz");
      // The deleter closes the temporary file, and so removes it, even when an ASSERT leaves the
      // test early.
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
      std::fputs("ignored", file.get());
      std::fwrite(data.data(), 1, data.size(), file.get());
      // "ignored" is 7 bytes long, so the data starts at offset 7. C also requires a seek between
      // writing to a stream and reading from it.
      std::fseek(file.get(), 7, SEEK_SET);
      auto verified = verify_minisign_file(key, signature, file.get());
      ASSERT_TRUE(verified) << verified.error();
      EXPECT_EQ(*verified, "timestamp:1\tfile:larkscrib-0.3.0.tar.gz");
      EXPECT_EQ(verify_minisign(key, signature, data).value(), *verified);

      // From offset 0 the 7 leading bytes count as data, so the same signature must fail, even
      // where the signed data was empty.
      std::fseek(file.get(), 0, SEEK_SET);
      auto shifted = verify_minisign_file(key, signature, file.get());
      ASSERT_FALSE(shifted);
      EXPECT_THAT(shifted.error(), HasSubstr("does not match"));
    }
  }
}

TEST_F(Minisign, RefusesAlteredDataAndSignaturesOfOtherKeys) {
  std::string tampered = package;
  tampered[3] ^= 1;
  for (bool legacy : {false, true}) {
    auto refused = verify_minisign(key, keys.sign(package, legacy), tampered);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), HasSubstr("does not match"));
  }
  MinisignKeys other;
  // The package is intact here. A minisign signature carries its key's identifier, so this can be
  // reported differently from altered data.
  auto foreign = verify_minisign(key, other.sign(package), package);
  ASSERT_FALSE(foreign);
  EXPECT_THAT(foreign.error(), HasSubstr("another key"));
}

TEST_F(Minisign, RefusesDamagedSignatureFiles) {
  const std::string good = keys.sign(package);
  const std::string lines = decode_lines(good);
  // The leading newline keeps the search from matching inside "untrusted comment:", which contains
  // the same words.
  const auto trusted = lines.find("\ntrusted comment: larkscrib test");
  ASSERT_NE(trusted, std::string::npos);
  std::string altered_comment = lines;
  // Both texts are 32 characters long, so only the last letter changes. A separate signature
  // covers this comment, so the change must be refused although the package still matches.
  altered_comment.replace(trusted, 32, "\ntrusted comment: larkscrib tesT");
  const struct {
    const char* name;
    std::string signature;
  } cases[] = {
      {"truncated base64", good.substr(0, good.size() / 2)},
      {"truncated file", base64(lines.substr(0, lines.size() / 2))},
      {"not base64", "!!not base64!!"},
      {"empty", ""},
      {"altered trusted comment", base64(altered_comment)},
      {"oversized", std::string(100000, 'A')},
  };
  for (const auto& c : cases) EXPECT_FALSE(verify_minisign(key, c.signature, package)) << c.name;
}

TEST(MinisignKey, RefusesWhatIsNotAnEd25519PublicKeyFile) {
  // The AAAA key line decodes to 3 bytes, where a minisign public key takes 42: 2 for the
  // algorithm, 8 for the identifier and 32 for the key.
  for (const std::string& text :
       std::vector<std::string>{"", "AAAA", "!!", base64("untrusted comment: x\nAAAA\n"),
                                base64("no comment line\nRWQ=\n")})
    EXPECT_FALSE(parse_minisign_public_key(text)) << text;
}

std::string decode_lines(const std::string& encoded) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : encoded) {
    const auto at =
        std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
            .find(c);
    // Padding and line breaks are skipped rather than refused.
    if (at == std::string_view::npos) continue;
    // Four characters give three bytes: the bit count goes 6, 12 (a byte out, 4 left), 10 (2
    // left), 8 (0 left). Used bits stay above the rest until they shift out, and the 0xff mask
    // keeps them out of the result.
    buffer = (buffer << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace
}  // namespace larkscrib::update
