/*
 * Finds the published releases that are newer than a given version. Both public queries go through
 * newer_than, which parses the feed, compares its versions with the caller's and sorts what is
 * left; one query then takes the first entry whole, the other copies three text fields of each
 * entry. No feed data is kept between calls. A feed that is broken comes back as an error, while
 * an absent one counts as no news.
 */
#include "releases.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>

namespace larkscrib::backend {
namespace {

// A missing member, one that is not a string and a value that is not an object all give an empty
// string.
std::string string_member(const nlohmann::json& object, const char* key) {
  const auto it = object.is_object() ? object.find(key) : object.end();
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  // Cut off first, so that a dash inside the metadata, as in "1.0+a-b", does not start a
  // pre-release.
  text = text.substr(0, text.find('+'));  // build metadata does not order
  Version version;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (version.pre_release.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  while (true) {
    const auto dot = text.find('.');
    const auto part = text.substr(0, dot);
    unsigned long number = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    // Refuses "1..2", "1.x" and numbers too large for unsigned long.
    if (part.empty() || error != std::errc() || end != part.data() + part.size())
      return std::nullopt;
    version.numbers.push_back(number);
    if (dot == std::string_view::npos) return version;
    text = text.substr(dot + 1);
  }
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  const auto length = std::max(numbers.size(), other.numbers.size());
  for (std::size_t i = 0; i < length; ++i) {
    // Missing numbers count as 0, so 0.3 equals 0.3.0 and 0.3.1 is above both.
    const auto mine = i < numbers.size() ? numbers[i] : 0;
    const auto theirs = i < other.numbers.size() ? other.numbers[i] : 0;
    if (mine != theirs) return mine <=> theirs;
  }
  // false orders below true, so with equal numbers 1.0.0-rc.1 (not empty) sorts before 1.0.0
  // (empty).
  if (pre_release.empty() || other.pre_release.empty())
    return pre_release.empty() <=> other.pre_release.empty();
  return pre_release <=> other.pre_release;
}

Result<std::vector<Releases::Entry>> Releases::newer_than(const Version& current) const {
  const auto path = folder_ / "releases.json";
  std::ifstream in(path);
  if (!in) return std::vector<Entry>{};  // no feed published: nothing is newer
  // With exceptions off, broken JSON gives a discarded value, which the array test catches too.
  const auto feed = nlohmann::json::parse(in, nullptr, false);
  if (!feed.is_array()) return fail(fmt::format("{} is not a JSON array", path.string()));

  std::vector<Entry> newer;
  for (const auto& release : feed) {
    const auto text = string_member(release, "version");
    const auto version = Version::parse(text);
    // One bad entry fails the whole query; an entry without a version gets here with an empty
    // text.
    if (!version) return fail(fmt::format("{}: invalid version \"{}\"", path.string(), text));
    if (*version > current) newer.push_back({*version, release});
  }
  std::sort(newer.begin(), newer.end(),
            [](const Entry& a, const Entry& b) { return a.version > b.version; });
  return newer;
}

Result<std::optional<nlohmann::json>> Releases::newest_after(const Version& current) const {
  auto newer = newer_than(current);
  if (!newer) return fail(newer.error());
  if (newer->empty()) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(newer->front().release);
}

Result<nlohmann::json> Releases::changelog_after(const Version& current) const {
  auto newer = newer_than(current);
  if (!newer) return fail(newer.error());
  auto list = nlohmann::json::array();
  for (const auto& entry : *newer) {
    list.push_back({{"version", string_member(entry.release, "version")},
                    {"pub_date", string_member(entry.release, "pub_date")},
                    {"notes", string_member(entry.release, "notes")}});
  }
  return nlohmann::json{{"releases", std::move(list)}};
}

}  // namespace larkscrib::backend
