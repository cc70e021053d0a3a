#pragma once
// The transcription history: one SQLite file, opened for a single operation and closed again.
// A HistoryDb is confined to one thread at a time; several may be open on one file at once.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "history/history_entry.h"

struct sqlite3;

namespace larkscrib {

class HistoryDb {
 public:
  // Creates the file, its table and its index when missing; its folder must exist. The file and
  // SQLite's -wal and -shm files beside it are readable by their owner only; a symbolic link in
  // the path is refused. Errors carry SQLite's message.
  static Result<HistoryDb> open(const std::filesystem::path& path);

  // Stores the entry (its id is ignored) and returns the new row's id. With `max_entries`
  // above 0 the table is then pruned to the newest `max_entries` rows by timestamp; a failed
  // prune is reported although the row stays inserted.
  Result<std::int64_t> insert(const HistoryEntry& entry, std::uint32_t max_entries);

  // Newest first, at most `limit` entries; a negative limit means no limit.
  Result<std::vector<HistoryEntry>> list_recent(std::int64_t limit);

  // Entries whose text is LIKE "%query%": "%" and "_" in the query stay wildcards and ASCII
  // letters match without regard to case. Newest first, at most `limit`.
  Result<std::vector<HistoryEntry>> search(std::string_view query, std::int64_t limit);

  Result<std::optional<HistoryEntry>> get(std::int64_t id);

  // The number of rows removed: 0 or 1.
  Result<std::int64_t> delete_entry(std::int64_t id);

  // The number of rows removed.
  Result<std::int64_t> clear();

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  using Connection = std::unique_ptr<sqlite3, Close>;

  explicit HistoryDb(Connection db) : db_(std::move(db)) {}

  Connection db_;
};

}  // namespace larkscrib
