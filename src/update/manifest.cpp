/*
 * Prepares update addresses, reads the manifest that describes a release and orders version
 * numbers. The functions share no state, and those that can fail return a message at the first
 * problem. Reading a manifest goes from size check to bounded parsing, then to the common fields
 * and last to the entry for the given platform. Version comparison takes the three main parts
 * first and turns to the pre-release text when they are equal.
 */
#include "update/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/bounded_json.h"
#include "common/semantic_version.h"

namespace larkscrib::update {
namespace {

// The search resumes after the inserted text, so a value that itself contains `from` is not
// expanded again and the loop ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The placeholder as a URL encoder writes it: both braces percent-encoded, in either case.
void replace_placeholder(std::string& text, std::string_view name, std::string_view value) {
  // In a format string a doubled brace prints one brace, so for "arch" this searches for
  // "{{arch}}".
  replace_all(text, fmt::format("{{{{{}}}}}", name), value);
  replace_all(text, fmt::format("%7B%7B{}%7D%7D", name), value);
  replace_all(text, fmt::format("%7b%7b{}%7d%7d", name), value);
}

// A null counts as absent: an error for a required field, an empty string for an optional one. A
// value of another type fails even when the field is optional.
Result<std::string> text_field(const nlohmann::json& object, const char* key, bool required) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    if (required) return fail(fmt::format("the update manifest has no `{}`", key));
    return std::string();
  }
  if (!found->is_string()) return fail(fmt::format("the update manifest's `{}` is not text", key));
  return found->get<std::string>();
}

// Empty text is not a number. The lambda takes unsigned char because isdigit is undefined for
// negative values.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Numbers are compared by length and then digit by digit, without conversion, so long ones cannot
// overflow: "9" sorts before "10". Words follow byte order, which puts "alpha" before "beta".
int compare_identifier(std::string_view a, std::string_view b) {
  const bool a_number = all_digits(a), b_number = all_digits(b);
  if (a_number && b_number) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_number != b_number) return a_number ? -1 : 1;  // numbers sort before words
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// "rc.1" gives "rc" and "1". The parts are views into the caller's text, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (auto dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.')) {
    parts.push_back(text.substr(0, dot));
    text.remove_prefix(dot + 1);
  }
  parts.push_back(text);
  return parts;
}

// No pre-release ranks above having one, so 1.0.0 comes after 1.0.0-rc.1. When all shared parts
// are equal, the shorter list is lower: "alpha" before "alpha.1".
int compare_pre_release(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  const auto left = split_dots(a), right = split_dots(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i)
    if (int order = compare_identifier(left[i], right[i]); order != 0) return order;
  return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
}

}  // namespace

// With target "linux" and arch "x86_64", "{{target}}/{{arch}}" becomes "linux/x86_64".
// Placeholders with other names stay as they are.
std::string fill_endpoint(std::string_view address, std::string_view current_version,
                          const Platform& platform) {
  std::string filled(address);
  replace_placeholder(filled, "current_version", current_version);
  replace_placeholder(filled, "target", platform.target);
  replace_placeholder(filled, "arch", platform.arch);
  return filled;
}

bool is_https(std::string_view address) {
  constexpr std::string_view scheme = "https://";
  return address.size() > scheme.size() &&
         std::equal(scheme.begin(), scheme.end(), address.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// `version` is kept as plain text; whether it is a semantic version shows in compare_versions.
Result<Release> parse_manifest(std::string_view body, const Platform& platform) {
  if (body.size() > kMaxManifestBytes) return fail("the update manifest is too large");
  const auto parsed = parse_bounded_json(body, kMaxManifestDepth);
  // The 16 in the message is written by hand and has to follow kMaxManifestDepth.
  if (!parsed || !parsed->is_object())
    return fail("the update manifest is not a JSON object of at most 16 levels");
  const nlohmann::json& manifest = *parsed;

  Release release;
  // Each row ties a JSON key to the member it fills. A failure returns at once, so a half-filled
  // release does not reach the caller.
  for (auto [key, target, required] : {std::tuple{"version", &release.version, true},
                                       {"notes", &release.notes, false},
                                       {"pub_date", &release.pub_date, false}}) {
    auto value = text_field(manifest, key, required);
    if (!value) return fail(value.error());
    *target = std::move(*value);
  }
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return fail("the update manifest has no `platforms` object");
  // The key joins target and arch, as in "linux-x86_64".
  const auto entry = platforms->find(platform.key());
  if (entry == platforms->end() || !entry->is_object())
    return fail(
        fmt::format("the update manifest's `platforms` has no entry for {}", platform.key()));
  // Both fields are required, and the error gains the platform: "the update manifest has no `url`
  // for linux-x86_64".
  for (auto [key, target] : {std::pair{"url", &release.url}, {"signature", &release.signature}}) {
    auto value = text_field(*entry, key, true);
    if (!value) return fail(fmt::format("{} for {}", value.error(), platform.key()));
    *target = std::move(*value);
  }
  return release;
}

// The first part that differs decides: 2.0.0 against 1.9.0 gives 1 from the major number alone.
Result<int> compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse_semantic_version(a), right = parse_semantic_version(b);
  if (!left) return fail(fmt::format("`{}` is not a semantic version", a));
  if (!right) return fail(fmt::format("`{}` is not a semantic version", b));
  for (auto [x, y] : {std::pair{left->major, right->major},
                      {left->minor, right->minor},
                      {left->patch, right->patch}})
    if (x != y) return x < y ? -1 : 1;
  return compare_pre_release(left->pre_release, right->pre_release);
}

}  // namespace larkscrib::update
