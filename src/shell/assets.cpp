/*
 * Serves Brotli-compressed files held in memory by request path. A path is decoded, normalised to
 * a table key and tried in several spellings; the first that can be decompressed is returned with
 * a MIME type chosen by its extension. Decompression is repeated on each lookup, as no result is
 * kept. Content hashes are looked up separately by page key.
 */
#include "shell/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <array>
#include <memory>

namespace larkscrib::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A malformed escape stays as written.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes "A", while a final "%4" is copied
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits, so decoded output is not decoded again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The request path with one trailing "/" dropped, escapes decoded and the leading "/" dropped;
// the empty path names the page document.
std::string request_path(std::string_view path) {
  // Done before decoding, so an escaped slash at the end, "%2F", is not dropped by this step.
  // "/docs/" ends up as "docs", and "/" as the page document.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "index.html";
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return decoded;
}

// Exactly one leading "/" and "/" between the parts; a backslash separates parts too.
std::string table_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    // Empty parts are skipped, so doubled separators collapse: "a\b//c" gives "/a/b/c".
    if (end > start) {
      key += '/';
      key += path.substr(start, end - start);
    }
    // After the last part this is one past the path's size, which ends the loop.
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

// Decodes exactly one complete stream; damaged, truncated or overlong input gives none instead of
// partial output.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  // Starts at the compressed size and grows as the stream asks for more room.
  std::string out(std::max<std::size_t>(compressed.size(), 64), '\0');
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    // Taken anew in each round because growing the string can move its buffer. The input pointer
    // and count carry over from round to round.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder lowers available_out by what it wrote: with a 64-byte buffer and 10 bytes left,
    // 54 are written.
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // trailing bytes: not one stream
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // Doubling keeps the bytes already written: 100 compressed bytes start with room for 100,
      // then 200, then 400.
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // error, or input ended before the stream did
  }
}

std::string_view asset_mime_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  // The match is case-sensitive, so "/A.HTML" falls through to the general binary type.
  for (const auto& [extension, type] : types) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

AssetTable::AssetTable(std::vector<AssetFile> files, std::vector<CspHash> global_hashes,
                       std::map<std::string, std::vector<CspHash>> page_hashes)
    : files_(std::move(files)),
      global_hashes_(std::move(global_hashes)),
      page_hashes_(page_hashes.begin(), page_hashes.end()) {
  for (std::size_t i = 0; i < files_.size(); ++i) index_.emplace(files_[i].key, i);
}

// None means either an unknown key or data that does not decompress; serve() moves on to its next
// candidate in both cases.
std::optional<std::string> AssetTable::get(std::string_view key) const {
  auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  return brotli_decompress(files_[found->second].compressed);
}

std::vector<CspHash> AssetTable::hashes(std::string_view page_key) const {
  // Copied so that the page's hashes can be appended; a page without an entry gets the global ones
  // alone.
  std::vector<CspHash> all = global_hashes_;
  if (auto page = page_hashes_.find(page_key); page != page_hashes_.end()) {
    all.insert(all.end(), page->second.begin(), page->second.end());
  }
  return all;
}

Result<ServedAsset> AssetTable::serve(std::string_view path) const {
  const std::string requested = request_path(path);
  const std::string key = table_key(requested);
  // "/about/" tries "/about", "/about.html", "/about/index.html" and then "/index.html". The last
  // one answers unknown paths with the page document, so serving fails only when that cannot be
  // read either.
  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = get(candidate)) {
      // The type follows the file found: "/about" answered by "/about.html" is text/html.
      return ServedAsset{std::move(*bytes), asset_mime_type(candidate)};
    }
  }
  return fail(fmt::format("asset not found: {}", requested));
}

}  // namespace larkscrib::shell
