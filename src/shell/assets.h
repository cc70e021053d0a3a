#pragma once
// The page files compiled into the program: Brotli-compressed, served from memory on request.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.h"

namespace larkscrib::shell {

// One embedded file. `key` is its path inside the front-end build with one leading "/";
// `compressed` is one complete Brotli stream and points into constant data (never copied).
struct AssetFile {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
};

enum class CspHashKind { Script, Style };

// A content-security source expression such as "'sha256-<base64>'".
struct CspHash {
  CspHashKind kind;
  std::string text;

  bool operator==(const CspHash&) const = default;
};

// What the page origin answers for one request. `mime_type` names a static text.
struct ServedAsset {
  std::string bytes;
  std::string_view mime_type;
};

// Read-only after construction and safe to read from any thread; every call decompresses into
// a buffer of its own.
class AssetTable {
 public:
  AssetTable(std::vector<AssetFile> files, std::vector<CspHash> global_hashes,
             std::map<std::string, std::vector<CspHash>> page_hashes = {});

  // The file's bytes decompressed in full; none when no file has the key or it fails to
  // decompress.
  std::optional<std::string> get(std::string_view key) const;

  // Every file in table order.
  const std::vector<AssetFile>& files() const { return files_; }

  // The global hashes followed by those of `page_key`.
  std::vector<CspHash> hashes(std::string_view page_key) const;

  // Answers a request path of the page origin ("/", "/index.html", "/assets/x.js", "/settings"):
  // missing files fall back to "<key>.html", "<key>/index.html", then "/index.html".
  // Fails with "asset not found: <path>" when even the page document is absent.
  Result<ServedAsset> serve(std::string_view path) const;

 private:
  std::vector<AssetFile> files_;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<CspHash> global_hashes_;
  std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes_;
};

// The MIME type answered for a key, taken from its extension.
std::string_view asset_mime_type(std::string_view key);

// Decompresses one complete Brotli stream; none when the data is not one.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

// The table of the front-end build linked into this program (target larkscrib_assets).
AssetTable embedded_asset_table();

}  // namespace larkscrib::shell
