#pragma once
// What an update endpoint answers: its address with the placeholders filled in, the manifest of
// the offered release, and how its version compares with the running one.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace larkscrib::update {

// Manifests are a few kilobytes; anything much larger or deeper is not one.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
inline constexpr int kMaxManifestDepth = 16;

struct Platform {
  std::string target;  // "linux" or "windows"
  std::string arch;    // "x86_64"
  std::string key() const { return target + "-" + arch; }
};

// Replaces {{current_version}}, {{target}} and {{arch}}, as written and percent-encoded.
std::string fill_endpoint(std::string_view address, std::string_view current_version,
                          const Platform& platform);

// True for an address that starts with "https://" (scheme compared without case).
bool is_https(std::string_view address);

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;        // the package for the running platform
  std::string signature;  // base64 of its .minisig file
};

// Reads the manifest and takes the running platform's entry. A manifest without that entry
// fails with a message that names "platforms".
Result<Release> parse_manifest(std::string_view body, const Platform& platform);

// Semantic-version precedence: negative, zero or positive. Fails when either is not a version.
Result<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace larkscrib::update
