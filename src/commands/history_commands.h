#pragma once
// The history page's commands. Each opens its own connection to the history database, does one
// thing and closes it; failures come back as the texts the page shows.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.h"
#include "history/history_db.h"

namespace larkscrib {

class App;

// "history.db" in the application's data folder, or in the temporary folder when the data
// folder cannot be named.
std::filesystem::path history_db_path(const App& app);

// Opens history_db_path, creating the data folder (0700) when it is missing; a failure is
// "DB error: {}" with SQLite's message. Every user of the history opens it this way.
Result<HistoryDb> open_history(const App& app);

// A JSON array of at most `limit` entries, newest first.
Result<nlohmann::json> get_history(App& app, std::uint64_t limit);

// A JSON array of at most `limit` entries whose text is LIKE "%query%", newest first.
Result<nlohmann::json> search_history(App& app, std::string_view query, std::uint64_t limit);

// Puts the entry's text on the clipboard.
Result<void> copy_history_entry(App& app, std::int64_t id);

// Succeeds also when no entry has the id.
Result<void> delete_history_entry(App& app, std::int64_t id);

Result<void> clear_history(App& app);

}  // namespace larkscrib
