#pragma once
// The update feed: releases.json in a releases folder, read afresh for every request so that a
// release can be added while the service runs.
//
// releases.json is an array of releases:
//   {"version": "0.3.0", "pub_date": "2026-12-01T00:00:00Z", "notes": "- Added ...",
//    "platforms": {"linux-x86_64": {"url": "https://.../larkscrib-0.3.0.tar.gz",
//                                   "signature": "..."}}}
// Package files lie beside it and are served under the download path.

#include <compare>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace larkscrib::backend {

// A dotted version such as "0.2.9" or "1.0.0-rc.1"; a pre-release sorts before its release.
struct Version {
  std::vector<unsigned long> numbers;
  std::string pre_release;

  static std::optional<Version> parse(std::string_view text);
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

class Releases {
 public:
  explicit Releases(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // The manifest of the newest release above `current`, or none when nothing is newer.
  Result<std::optional<nlohmann::json>> newest_after(const Version& current) const;

  // {"releases": [...]} with version, pub_date and notes of every release above `current`,
  // newest first.
  Result<nlohmann::json> changelog_after(const Version& current) const;

 private:
  struct Entry {
    Version version;
    nlohmann::json release;
  };
  // The releases above `current`, newest first.
  Result<std::vector<Entry>> newer_than(const Version& current) const;

  std::filesystem::path folder_;
};

}  // namespace larkscrib::backend
