// Checks the table that the build embeds from the front-end output.
#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

#include "shell/assets.h"

namespace larkscrib::shell {
namespace {

// Builds the CSP source for `bytes`. The 32 digest bytes become 44 base64 characters, which with
// "sha256-" and the two quotes make the 53 characters expected below.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The length macro counts the terminating zero, so the array can be turned into a string
  // directly.
  char base64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

TEST(EmbeddedAssets, PageDocumentNamesOnlyEmbeddedFiles) {
  const AssetTable table = embedded_asset_table();
  Result<ServedAsset> page = table.serve("/");
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->mime_type, "text/html");
  EXPECT_NE(page->bytes.find("id=\"root\""), std::string::npos);

  // Captures double-quoted src and href targets that start with a slash. Each goes to get(),
  // because serve() would hide a missing file behind the page document.
  const std::regex reference(R"re((?:src|href)="(/[^"]+)")re");
  int references = 0;
  for (std::sregex_iterator it(page->bytes.begin(), page->bytes.end(), reference), end; it != end;
       ++it, ++references) {
    EXPECT_TRUE(table.get((*it)[1].str()).has_value()) << (*it)[1].str();
  }
  // Without this, a page with no matching reference would pass unchecked.
  EXPECT_GE(references, 1);
}

TEST(EmbeddedAssets, OneScriptHashMatchesTheServedScript) {
  // sodium_init() returns 1 when the library is already set up, so only a negative result is a
  // failure.
  ASSERT_EQ(sodium_init() >= 0, true);
  const AssetTable table = embedded_asset_table();
  const std::vector<CspHash> hashes = table.hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].kind, CspHashKind::Script);
  EXPECT_EQ(hashes[0].text.size(), 53u);

  int scripts = 0;
  for (const AssetFile& file : table.files()) {
    if (!file.key.ends_with(".js")) continue;
    ++scripts;
    Result<ServedAsset> served = table.serve(file.key);
    ASSERT_TRUE(served.ok());
    EXPECT_EQ(served->mime_type, "text/javascript");
    // The hash covers the decompressed bytes as served, not the stored ones.
    EXPECT_EQ(sha256_source(served->bytes), hashes[0].text);
  }
  EXPECT_EQ(scripts, 1);
}

}  // namespace
}  // namespace larkscrib::shell
