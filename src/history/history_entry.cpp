/*
 * Turns stored transcriptions into JSON; the list form runs the single-entry conversion on each
 * element.
 */
#include "history/history_entry.h"

namespace larkscrib {

void to_json(nlohmann::json& out, const HistoryEntry& entry) {
  out = nlohmann::json{
      {"id", entry.id},
      {"text", entry.text},
      {"timestamp", entry.timestamp},
      {"duration_ms", entry.duration_ms},
      {"provider_id", entry.provider_id},
      {"language", entry.language},
  };
}

nlohmann::json history_entries_to_json(const std::vector<HistoryEntry>& entries) {
  // Starting from an explicit array makes an empty list serialize as [] and not as null.
  auto array = nlohmann::json::array();
  for (const auto& entry : entries) array.push_back(entry);
  return array;
}

}  // namespace larkscrib
