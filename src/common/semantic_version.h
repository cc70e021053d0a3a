#pragma once
// Version numbers as the program and its update manifest write them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace larkscrib {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // after "-", empty when absent
  std::string build;        // after "+", empty when absent

  bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" with numbers without leading zeros; none otherwise.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace larkscrib
