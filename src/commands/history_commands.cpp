/*
 * Reads and changes the history database for the page. Each command opens a connection through
 * open_history, runs one query or deletion and lets the connection go on return, so calls share no
 * connection. A failed open is passed on as worded there, while later database failures get a
 * prefix naming the step. Rows leave as a JSON array, or as text on the clipboard when an entry is
 * copied.
 */
#include "commands/history_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "app/app.h"
#include "history/history_db.h"
#include "paste/paste.h"
#include "platform/private_files.h"

namespace larkscrib {
namespace {

// The page's unsigned limit: anything beyond the signed range already means every row.
std::int64_t row_limit(std::uint64_t limit) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Clamping before the cast keeps the limit from turning negative: 2^64-1 becomes 2^63-1, where a
  // bare cast would give -1.
  return static_cast<std::int64_t>(std::min(limit, kMax));
}

}  // namespace

std::filesystem::path history_db_path(const App& app) {
  if (auto folder = app.app_data_dir()) return *folder / "history.db";
  // Computing the path never fails: without a temporary folder the name stays relative.
  std::error_code ignored;
  return std::filesystem::temp_directory_path(ignored) / "history.db";
}

Result<HistoryDb> open_history(const App& app) {
  const std::filesystem::path path = history_db_path(app);
  // Whoever writes first into the data folder creates it; a failure shows in SQLite's error.
  (void)platform::create_private_folders(path.parent_path());
  // SQLite does not create missing parent folders, so opening has to come after the folder step.
  auto db = HistoryDb::open(path);
  if (!db) return fail(fmt::format("DB error: {}", db.error()));
  return db;
}

Result<nlohmann::json> get_history(App& app, std::uint64_t limit) {
  auto db = open_history(app);
  if (!db) return fail(db.error());
  auto entries = db->list_recent(row_limit(limit));
  if (!entries) return fail(fmt::format("Query error: {}", entries.error()));
  return history_entries_to_json(*entries);
}

Result<nlohmann::json> search_history(App& app, std::string_view query, std::uint64_t limit) {
  auto db = open_history(app);
  if (!db) return fail(db.error());
  auto entries = db->search(query, row_limit(limit));
  if (!entries) return fail(fmt::format("Search error: {}", entries.error()));
  return history_entries_to_json(*entries);
}

Result<void> copy_history_entry(App& app, std::int64_t id) {
  auto db = open_history(app);
  if (!db) return fail(db.error());
  auto entry = db->get(id);
  if (!entry) return fail(fmt::format("Query error: {}", entry.error()));
  // The result has two layers: the query itself can fail, or it can succeed and find no row, which
  // needs its own text.
  if (!entry->has_value()) return fail(fmt::format("Entry {} not found", id));
  return set_clipboard_text(app.clipboard(), entry->value().text);
}

Result<void> delete_history_entry(App& app, std::int64_t id) {
  auto db = open_history(app);
  if (!db) return fail(db.error());
  if (auto removed = db->delete_entry(id); !removed) {
    return fail(fmt::format("Delete error: {}", removed.error()));
  }
  return {};
}

Result<void> clear_history(App& app) {
  auto db = open_history(app);
  if (!db) return fail(db.error());
  if (auto removed = db->clear(); !removed) {
    return fail(fmt::format("Clear error: {}", removed.error()));
  }
  return {};
}

}  // namespace larkscrib
