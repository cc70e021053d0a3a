/*
 * Exercises AssetTable over small brotli-compressed files built in memory. Fixture keeps the keys
 * and compressed bytes, and table() builds entries that point into them, so a fixture must outlive
 * the tables made from it. serve() is tested as the forgiving lookup, which decodes and normalizes
 * a path and falls back to other documents, and get() as the strict one, which takes an exact key
 * and returns nullopt on failure. The last test covers file order and the order of CSP hashes.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkscrib::shell {
namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
  // The one-shot encoder needs its whole output buffer up front, so this starts at brotli's
  // worst-case bound plus 16 spare bytes. `size` goes in as the capacity and comes back as the
  // length written.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  // Cuts off the unused tail, which would otherwise count as bytes after the end of the stream;
  // get() refuses even one such byte.
  out.resize(size);
  return out;
}

// Owns the compressed bytes that the table's entries point into.
struct Fixture {
  // Add everything before calling table(), since a table lists only what was stored when it was
  // made.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> stored;

  void add(std::string key, std::string_view content) {
    stored.emplace_back(std::move(key), compress(content));
  }
  // Stores the bytes as they are, so a test can plant a stream that does not decode.
  void add_raw(std::string key, std::vector<std::uint8_t> bytes) {
    stored.emplace_back(std::move(key), std::move(bytes));
  }
  AssetTable table(std::vector<CspHash> global = {},
                   std::map<std::string, std::vector<CspHash>> pages = {}) const {
    std::vector<AssetFile> files;
    for (const auto& [key, bytes] : stored) files.push_back({key, bytes});
    return AssetTable(std::move(files), std::move(global), std::move(pages));
  }
};

Fixture site() {
  Fixture f;
  f.add("/index.html", "<!doctype html><div id=\"root\"></div>");
  f.add("/assets/index-AbCd1234.js", "console.log('page')");
  f.add("/assets/index-AbCd1234.css", "body{margin:0}");
  f.add("/unused.svg", "<svg/>");
  f.add("/about.html", "about page");
  f.add("/docs/index.html", "docs index");
  f.add("/my logo.svg", "<svg id=logo/>");
  f.add_raw("/broken.js", {0x1b, 0xff, 0x00, 0x42, 0x13});
  return f;
}

TEST(AssetTable, ServesByPathWithFallbacksAndMimeTypes) {
  const Fixture fixture = site();
  const AssetTable table = fixture.table();
  struct Case {
    std::string_view path;
    std::string_view body;
    std::string_view mime;
  };
  // "/about" finds /about.html, "/docs" and "/docs/" find /docs/index.html, and a path without a
  // match ends at /index.html. The mime type follows the file served and not the path asked for,
  // so /no/such/file.png comes back as text/html. Percent escapes are decoded before the lookup,
  // and backslashes and doubled slashes count as single slashes.
  const Case cases[] = {
      {"/index.html", "<!doctype html><div id=\"root\"></div>", "text/html"},
      {"/", "<!doctype html><div id=\"root\"></div>", "text/html"},
      {"", "<!doctype html><div id=\"root\"></div>", "text/html"},
      {"/settings", "<!doctype html><div id=\"root\"></div>", "text/html"},
      {"/no/such/file.png", "<!doctype html><div id=\"root\"></div>", "text/html"},
      {"/about", "about page", "text/html"},
      {"/docs/", "docs index", "text/html"},
      {"/docs", "docs index", "text/html"},
      {"/assets/index-AbCd1234.js", "console.log('page')", "text/javascript"},
      {"/assets/index-AbCd1234.css", "body{margin:0}", "text/css"},
      {"/unused.svg", "<svg/>", "image/svg+xml"},
      {"/my%20logo.svg", "<svg id=logo/>", "image/svg+xml"},
      {"/assets%2Findex-AbCd1234.css", "body{margin:0}", "text/css"},
      {"\\assets\\index-AbCd1234.js", "console.log('page')", "text/javascript"},
      {"//assets//index-AbCd1234.js", "console.log('page')", "text/javascript"},
      {"/Index.html", "<!doctype html><div id=\"root\"></div>", "text/html"},  // exact keys
      {"/broken.js", "<!doctype html><div id=\"root\"></div>", "text/html"},   // undecodable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<ServedAsset> served = table.serve(c.path);
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->bytes, c.body);
    EXPECT_EQ(served->mime_type, c.mime);
  }
}

TEST(AssetTable, WithoutThePageDocumentNamesThePathAfterDecoding) {
  Fixture fixture;
  fixture.add("/assets/app.js", "x");
  const AssetTable table = fixture.table();
  // With no /index.html to fall back on, serve() fails, and its message shows the path as looked
  // up: outer slashes gone, %20 decoded, and the empty path already turned into index.html.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/settings/", "asset not found: settings"},
      {"/", "asset not found: index.html"},
      {"/a%20b", "asset not found: a b"},
  };
  for (const auto& [path, message] : cases) {
    Result<ServedAsset> served = table.serve(path);
    ASSERT_FALSE(served.ok()) << path;
    EXPECT_EQ(served.error(), message);
  }
  EXPECT_TRUE(table.serve("/assets/app.js").ok());
}

TEST(AssetTable, GetDecompressesLargeFilesInFullAndRefusesBadStreams) {
  std::string big;
  // The factor scatters the numbers (0, 7919, 5831, ...), so the lines vary and the text does not
  // shrink to a trivial stream.
  for (int i = 0; big.size() < 300'000; ++i)
    big += "line " + std::to_string(i * 7919 % 10007) + "\n";
  Fixture fixture;
  fixture.add("/big.js", big);
  // Half a stream begins well and then runs out of input; get() must return nullopt and not the
  // part decoded so far.
  std::vector<std::uint8_t> truncated = compress(big);
  truncated.resize(truncated.size() / 2);
  fixture.add_raw("/truncated.js", truncated);
  std::vector<std::uint8_t> trailing = compress("abc");
  trailing.push_back(0);
  fixture.add_raw("/trailing.js", trailing);
  const AssetTable table = fixture.table();

  EXPECT_EQ(table.get("/big.js"), big);
  EXPECT_EQ(table.get("/truncated.js"), std::nullopt);
  EXPECT_EQ(table.get("/trailing.js"), std::nullopt);
  EXPECT_EQ(table.get("/missing.js"), std::nullopt);
  // The key must match as stored, so a missing leading slash is a miss.
  EXPECT_EQ(table.get("big.js"), std::nullopt);
}

TEST(AssetTable, KeepsTableOrderAndPutsGlobalHashesFirst) {
  const Fixture fixture = site();
  const CspHash global{CspHashKind::Script, "'sha256-global='"};
  const CspHash about{CspHashKind::Style, "'sha256-about='"};
  const AssetTable table = fixture.table({global}, {{"/about.html", {about}}});

  ASSERT_EQ(table.files().size(), fixture.stored.size());
  for (std::size_t i = 0; i < fixture.stored.size(); ++i) {
    EXPECT_EQ(table.files()[i].key, fixture.stored[i].first);
  }
  // /index.html has no entry in the page map and gets the global hash alone.
  EXPECT_EQ(table.hashes("/index.html"), std::vector<CspHash>{global});
  EXPECT_EQ(table.hashes("/about.html"), (std::vector<CspHash>{global, about}));
}

}  // namespace
}  // namespace larkscrib::shell
