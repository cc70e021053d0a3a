#pragma once
// One stored transcription and the JSON form in which entries travel to the pages.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace larkscrib {

struct HistoryEntry {
  std::int64_t id = 0;  // assigned by the database; ignored on insert
  std::string text{};
  std::int64_t timestamp = 0;  // seconds since the Unix epoch
  std::uint64_t duration_ms = 0;
  std::string provider_id{};
  std::string language{};

  bool operator==(const HistoryEntry&) const = default;
};

// `nlohmann::json j = entry;` gives the six keys; `json` keeps them sorted.
void to_json(nlohmann::json& out, const HistoryEntry& entry);

// A JSON array of the entries' objects, in the same order.
nlohmann::json history_entries_to_json(const std::vector<HistoryEntry>& entries);

}  // namespace larkscrib
