/*
 * Keeps transcriptions in an SQLite table and reads them back as HistoryEntry values. Opening
 * prepares the connection and the schema; each operation then prepares its own statement, binds
 * its parameters, steps it and finalizes it on leaving. Writes go through execute, which gives a
 * row count, and lists through collect_entries, which maps row by row. Error texts come from the
 * connection's last failure, so they are copied before another call can replace them.
 */
#include "history/history_db.h"

#include <sqlite3.h>

#include <array>
#include <initializer_list>
#include <string>
#include <variant>

#include "platform/private_files.h"

namespace larkscrib {
namespace {

constexpr int kBusyTimeoutMs = 3000;

// Run at each open, so every statement must be repeatable. The synchronous setting belongs to the
// connection and not to the file, which is why it can't be set just once. AUTOINCREMENT keeps ids
// of deleted rows from being given out again.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS transcriptions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    text TEXT NOT NULL,
    timestamp INTEGER NOT NULL,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    provider_id TEXT NOT NULL DEFAULT '',
    language TEXT NOT NULL DEFAULT 'en'
);
CREATE INDEX IF NOT EXISTS idx_timestamp ON transcriptions(timestamp DESC);
)sql";

constexpr std::string_view kInsert =
    "INSERT INTO transcriptions (text, timestamp, duration_ms, provider_id, language)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5)";
// Keeps the newest rows by timestamp, not by id: with a limit of 2 and timestamps 10, 20 and 30,
// the row at 10 goes. A newly inserted row with an old timestamp can therefore be pruned at once.
constexpr std::string_view kPrune =
    "DELETE FROM transcriptions WHERE id NOT IN ("
    "SELECT id FROM transcriptions ORDER BY timestamp DESC LIMIT ?1)";
constexpr std::string_view kListRecent =
    "SELECT id, text, timestamp, duration_ms, provider_id, language\n"
    "FROM transcriptions ORDER BY timestamp DESC LIMIT ?1";
constexpr std::string_view kSearch =
    "SELECT id, text, timestamp, duration_ms, provider_id, language\n"
    "FROM transcriptions WHERE text LIKE ?1 ORDER BY timestamp DESC LIMIT ?2";
constexpr std::string_view kGet =
    "SELECT id, text, timestamp, duration_ms, provider_id, language\n"
    "FROM transcriptions WHERE id = ?1";
constexpr std::string_view kDelete = "DELETE FROM transcriptions WHERE id = ?1";
constexpr std::string_view kClear = "DELETE FROM transcriptions";

// Copies the message, which SQLite may overwrite at the next call on this connection.
Error sqlite_error(sqlite3* db) { return fail(sqlite3_errmsg(db)); }

using Param = std::variant<std::int64_t, std::string_view>;

// A prepared statement with its parameters bound; finalized when dropped.
class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, std::string_view sql,
                                   std::initializer_list<Param> params) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
      return sqlite_error(db);
    }
    // Owned before binding starts, so a failed bind still finalizes the statement.
    Statement statement(raw);
    // SQLite counts parameters from 1: the first in the list fills ?1.
    int index = 1;
    for (const Param& param : params) {
      if (statement.bind(index++, param) != SQLITE_OK) return sqlite_error(db);
    }
    return statement;
  }

  // SQLITE_ROW, SQLITE_DONE or an error code whose message is on the connection.
  int step() { return sqlite3_step(stmt_.get()); }
  sqlite3_stmt* get() const { return stmt_.get(); }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };

  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int bind(int index, const Param& param) {
    if (const auto* number = std::get_if<std::int64_t>(&param)) {
      return sqlite3_bind_int64(stmt_.get(), index, *number);
    }
    const auto text = std::get<std::string_view>(param);
    // An empty view may have no data pointer, which SQLite would bind as NULL.
    const char* data = text.data() ? text.data() : "";
    // SQLITE_STATIC means SQLite keeps the pointer without copying, so the caller's text must
    // outlive the statement.
    return sqlite3_bind_text64(stmt_.get(), index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8);
  }

  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

// Runs a statement that returns no rows; gives the number of rows it changed.
Result<std::int64_t> execute(sqlite3* db, std::string_view sql,
                             std::initializer_list<Param> params) {
  auto statement = Statement::prepare(db, sql, params);
  if (!statement) return fail(statement.error());
  if (statement->step() != SQLITE_DONE) return sqlite_error(db);
  // An insert gives 1; a delete by an id that isn't there gives 0.
  return static_cast<std::int64_t>(sqlite3_changes64(db));
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

// In the column order of the SELECT lists, which map_row also reads by index. A change to one must
// be made in all of them.
constexpr std::array<const char*, 6> kColumnNames = {"id",          "text",        "timestamp",
                                                     "duration_ms", "provider_id", "language"};

Error wrong_column_type(sqlite3_stmt* stmt, int column, const char* expected) {
  return fail(std::string("column ") + kColumnNames[column] + " (index " + std::to_string(column) +
              ") holds " + storage_class_name(sqlite3_column_type(stmt, column)) + ", expected " +
              expected);
}

// SQLite types each value, not each column, so an INTEGER column can hold text. The check turns
// that into an error where SQLite would silently convert, for instance "abc" to 0.
Result<std::int64_t> integer_column(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) {
    return wrong_column_type(stmt, column, "integer");
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
}

Result<std::string> text_column(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) {
    return wrong_column_type(stmt, column, "text");
  }
  // The text is fetched before its length, so the length counts UTF-8 bytes. Both are copied into
  // a string, as the pointer is valid only until the next step.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

Result<HistoryEntry> map_row(sqlite3_stmt* stmt) {
  auto id = integer_column(stmt, 0);
  if (!id) return fail(id.error());
  auto text = text_column(stmt, 1);
  if (!text) return fail(text.error());
  auto timestamp = integer_column(stmt, 2);
  if (!timestamp) return fail(timestamp.error());
  auto duration = integer_column(stmt, 3);
  if (!duration) return fail(duration.error());
  auto provider = text_column(stmt, 4);
  if (!provider) return fail(provider.error());
  auto language = text_column(stmt, 5);
  if (!language) return fail(language.error());
  return HistoryEntry{*id,
                      std::move(*text),
                      *timestamp,
                      static_cast<std::uint64_t>(*duration),
                      std::move(*provider),
                      std::move(*language)};
}

// One row that can't be mapped fails the whole list. No matching rows give an empty list, not an
// error.
Result<std::vector<HistoryEntry>> collect_entries(sqlite3* db, std::string_view sql,
                                                  std::initializer_list<Param> params) {
  auto statement = Statement::prepare(db, sql, params);
  if (!statement) return fail(statement.error());
  std::vector<HistoryEntry> entries;
  int rc;
  while ((rc = statement->step()) == SQLITE_ROW) {
    auto entry = map_row(statement->get());
    if (!entry) return fail(entry.error());
    entries.push_back(std::move(*entry));
  }
  // The loop ends on any code but a row; only SQLITE_DONE means the list is complete.
  if (rc != SQLITE_DONE) return sqlite_error(db);
  return entries;
}

// SQLite takes file names as UTF-8, which path.string() does not promise on every platform.
std::string utf8_path(const std::filesystem::path& path) {
  const auto encoded = path.u8string();
  return std::string(encoded.begin(), encoded.end());
}

}  // namespace

// The v2 close tolerates statements not yet finalized and puts off the real closing until they
// are.
void HistoryDb::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Result<HistoryDb> HistoryDb::open(const std::filesystem::path& path) {
  const std::string name = utf8_path(path);
  // c_str() would end at the NUL and open a different, shorter name.
  if (name.find('\0') != std::string::npos) {
    return fail("database path contains a NUL character");
  }
  // SQLite would create the file 0644, and its -wal and -shm files with the file's mode: made
  // 0600 first, all three stay private. Where this fails, SQLite's own open reports why.
  (void)platform::create_private_file(path);
  sqlite3* raw = nullptr;
  // With URI names enabled, a name starting with "file:" is read as a URI. NOMUTEX drops the
  // connection's own lock, hence the rule of one thread at a time.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Connection db(raw);  // SQLite hands out a handle even when opening fails
  if (rc != SQLITE_OK) return sqlite_error(db.get());

  // Set before the schema runs, because those statements may already meet a lock held by another
  // connection; SQLite then retries for up to 3000 ms.
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  char* message = nullptr;
  if (sqlite3_exec(db.get(), kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    // The text is copied before SQLite's buffer is freed; freeing a null one does nothing.
    Error error = fail(message ? message : sqlite3_errmsg(db.get()));
    sqlite3_free(message);
    return error;
  }
  return HistoryDb(std::move(db));
}

// The insert and the prune are separate statements with no transaction around them, so each
// commits by itself.
Result<std::int64_t> HistoryDb::insert(const HistoryEntry& entry, std::uint32_t max_entries) {
  auto inserted =
      execute(db_.get(), kInsert,
              {entry.text, entry.timestamp, static_cast<std::int64_t>(entry.duration_ms),
               entry.provider_id, entry.language});
  if (!inserted) return inserted;
  // Belongs to this connection, so inserts made through others can't mix in.
  const std::int64_t id = sqlite3_last_insert_rowid(db_.get());
  // Needed for more than speed: with LIMIT 0 the prune's inner query is empty, and the delete
  // would remove every row.
  if (max_entries == 0) return id;
  auto pruned = execute(db_.get(), kPrune, {static_cast<std::int64_t>(max_entries)});
  if (!pruned) return pruned;
  return id;
}

Result<std::vector<HistoryEntry>> HistoryDb::list_recent(std::int64_t limit) {
  return collect_entries(db_.get(), kListRecent, {limit});
}

Result<std::vector<HistoryEntry>> HistoryDb::search(std::string_view query, std::int64_t limit) {
  // An empty query gives "%%", which matches every text. The pattern is a local because the bound
  // view must stay valid until the rows are read.
  const std::string pattern = "%" + std::string(query) + "%";
  return collect_entries(db_.get(), kSearch, {std::string_view(pattern), limit});
}

Result<std::optional<HistoryEntry>> HistoryDb::get(std::int64_t id) {
  auto statement = Statement::prepare(db_.get(), kGet, {id});
  if (!statement) return fail(statement.error());
  // The id is the primary key, so one step is enough: a row, or done when there is none, which is
  // an empty optional and not an error.
  const int rc = statement->step();
  if (rc == SQLITE_DONE) return std::optional<HistoryEntry>();
  if (rc != SQLITE_ROW) return sqlite_error(db_.get());
  auto entry = map_row(statement->get());
  if (!entry) return fail(entry.error());
  return std::optional<HistoryEntry>(std::move(*entry));
}

Result<std::int64_t> HistoryDb::delete_entry(std::int64_t id) {
  return execute(db_.get(), kDelete, {id});
}

Result<std::int64_t> HistoryDb::clear() { return execute(db_.get(), kClear, {}); }

}  // namespace larkscrib
