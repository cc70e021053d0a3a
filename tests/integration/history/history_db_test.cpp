/*
 * Runs HistoryDb against real SQLite files in a folder that belongs to the fixture. The fixture
 * helpers open a new connection for each call, so what one call writes is read back from the file
 * and not from state kept in an object. raw_query reaches the same file through plain SQLite,
 * which lets tests check the schema and the stored values or put in rows of the wrong type.
 * Helpers throw when a step fails, which GoogleTest reports as a test failure; tests about errors
 * call HistoryDb directly and inspect the result.
 */
#include "history/history_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/file_mode.h"
#include "fakes/temp_folder.h"

namespace larkscrib {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

HistoryEntry make_entry(std::string text, std::int64_t timestamp) {
  return HistoryEntry{
      .text = std::move(text), .timestamp = timestamp, .provider_id = "backend", .language = "en"};
}

std::vector<std::string> texts_of(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> texts;
  for (const auto& entry : entries) texts.push_back(entry.text);
  return texts;
}

// Reads the first column of every row through a separate plain connection.
std::vector<std::string> raw_query(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a wrong path does not leave a new, empty database behind.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::vector<std::string> rows;
  // The lambda captures nothing, so it converts to the C callback type; the vector travels through
  // the void pointer. Returning anything but 0 would make sqlite3_exec stop with SQLITE_ABORT.
  auto collect = [](void* out, int, char** values, char**) {
    // SQL NULL arrives as a null pointer, from which a std::string must not be built.
    static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "NULL");
    return 0;
  };
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), collect, &rows, &error);
  // The message is copied before SQLite's buffer is freed, and the connection is closed before the
  // throw, so a failing statement leaks neither.
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(sql + ": " + message);
  return rows;
}

class HistoryDbTest : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return folder_.path() / "history.db"; }

  // Moves the connection out of the result. Callers that use the returned temporary directly keep
  // it only until the end of that statement.
  HistoryDb open_db() const {
    auto db = HistoryDb::open(db_path());
    if (!db) throw std::runtime_error("open failed: " + db.error());
    return std::move(db).value();
  }

  // The default limit of 0 turns pruning off, so rows stay unless a test asks for a bound.
  std::int64_t insert(const HistoryEntry& entry, std::uint32_t max_entries = 0) const {
    auto id = open_db().insert(entry, max_entries);
    if (!id) throw std::runtime_error("insert failed: " + id.error());
    return *id;
  }

  // Rows (text, timestamp) inserted in this order, each through its own connection.
  void insert_rows(const std::vector<std::pair<std::string, std::int64_t>>& rows,
                   std::uint32_t max_entries = 0) const {
    for (const auto& [text, timestamp] : rows) insert(make_entry(text, timestamp), max_entries);
  }

  // Texts of the whole table, newest first: a negative limit means no limit.
  std::vector<std::string> all_texts() const {
    auto entries = open_db().list_recent(-1);
    if (!entries) throw std::runtime_error("list failed: " + entries.error());
    return texts_of(*entries);
  }

  // As a fixture member it outlives the connections that a test body holds as locals.
  testing::TempFolder folder_;
};

// SQLite creates sqlite_sequence by itself for an AUTOINCREMENT table, so its presence shows how
// ids are assigned. WAL mode is recorded in the database file, which is why a separate plain
// connection reports it too.
TEST_F(HistoryDbTest, FirstOpenCreatesSchemaInWalModeAndLaterOpensKeepRows) {
  insert(make_entry("kept", 1));

  EXPECT_THAT(raw_query(db_path(), "SELECT name FROM sqlite_master ORDER BY name"),
              ElementsAre("idx_timestamp", "sqlite_sequence", "transcriptions"));
  EXPECT_THAT(raw_query(db_path(), "PRAGMA journal_mode"), ElementsAre("wal"));

  ASSERT_TRUE(HistoryDb::open(db_path()).ok());
  EXPECT_THAT(all_texts(), ElementsAre("kept"));
}

TEST_F(HistoryDbTest, IdsGrowByOneAndAreNeverReusedAfterDeleteOrClear) {
  EXPECT_EQ(insert(make_entry("a", 1)), 1);
  EXPECT_EQ(insert(make_entry("b", 2)), 2);
  EXPECT_EQ(insert(make_entry("c", 3)), 3);

  // Removing the highest id is what would let a plain rowid table hand it out again.
  EXPECT_EQ(*open_db().delete_entry(3), 1);
  EXPECT_EQ(insert(make_entry("d", 4)), 4);

  // Rows 1, 2 and 4 are left, so three are removed; the next id is still 5, because clearing does
  // not restart the count.
  EXPECT_EQ(*open_db().clear(), 3);
  EXPECT_EQ(insert(make_entry("e", 5)), 5);
}

TEST_F(HistoryDbTest, InsertIgnoresTheEntryId) {
  HistoryEntry entry = make_entry("x", 1);
  entry.id = 42;
  EXPECT_EQ(insert(entry), 1);
  EXPECT_EQ(open_db().get(1)->value().text, "x");
}

// The limit is passed with each insert, so pruning runs after every row and not once at the end.
struct PruneCase {
  const char* name;
  std::vector<std::pair<std::string, std::int64_t>> rows;  // inserted in this order
  std::uint32_t max_entries;
  std::vector<std::string> kept;  // newest first

  // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const PruneCase& c, std::ostream* out) { *out << c.name; }
};

class HistoryPruneTest : public HistoryDbTest, public ::testing::WithParamInterface<PruneCase> {};

// With limit 2 and timestamps 40, 10, 30, 5, the first two rows fit, 30 pushes out 10, and 5 is
// removed by its own insert, leaving 40 and 30.
TEST_P(HistoryPruneTest, KeepsTheNewestByTimestamp) {
  insert_rows(GetParam().rows, GetParam().max_entries);
  EXPECT_THAT(all_texts(), ElementsAreArray(GetParam().kept));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryPruneTest,
    ::testing::Values(
        PruneCase{
            "KeepsLastThree", {{"a", 10}, {"b", 20}, {"c", 30}, {"d", 40}}, 3, {"d", "c", "b"}},
        PruneCase{
            "ZeroKeepsAll", {{"a", 10}, {"b", 20}, {"c", 30}, {"d", 40}}, 0, {"d", "c", "b", "a"}},
        // Insertion order and ids do not matter; an old newcomer is itself pruned.
        PruneCase{"ByTimestampNotId",
                  {{"new", 40}, {"old", 10}, {"mid", 30}, {"older", 5}},
                  2,
                  {"new", "mid"}},
        PruneCase{"BoundAboveCount", {{"a", 10}, {"b", 20}}, 5, {"b", "a"}}),
    [](const auto& info) { return info.param.name; });

// Timestamps 100 and 200 already fill the limit of 2, so the row with timestamp 1 gets id 3 and is
// pruned in the same call. A returned id therefore does not prove that the row still exists.
TEST_F(HistoryDbTest, InsertReturnsTheIdOfARowThatItsOwnPruneRemoved) {
  insert_rows({{"a", 100}, {"b", 200}});
  auto id = open_db().insert(make_entry("stale", 1), 2);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, 3);
  EXPECT_FALSE(open_db().get(3)->has_value());
}

TEST_F(HistoryDbTest, ListRecentHonoursTheLimitNewestFirst) {
  // Inserted out of time order, so sorting by id would give c, d, a, b and fail.
  insert_rows({{"b", 20}, {"a", 10}, {"d", 40}, {"c", 30}});
  const struct {
    std::int64_t limit;
    std::vector<std::string> expected;
  } cases[] = {
      {0, {}},
      {-1, {"d", "c", "b", "a"}},
      {std::numeric_limits<std::int64_t>::min(), {"d", "c", "b", "a"}},
      {2, {"d", "c"}},
      {100, {"d", "c", "b", "a"}},
  };
  for (const auto& c : cases) {
    auto entries = open_db().list_recent(c.limit);
    ASSERT_TRUE(entries.ok()) << entries.error();
    EXPECT_THAT(texts_of(*entries), ElementsAreArray(c.expected)) << "limit " << c.limit;
  }
}

TEST_F(HistoryDbTest, ListRecentOnAnEmptyTableIsEmpty) {
  auto entries = open_db().list_recent(10);
  ASSERT_TRUE(entries.ok()) << entries.error();
  EXPECT_THAT(*entries, IsEmpty());
}

TEST_F(HistoryDbTest, SearchKeepsLikeWildcardsAndIgnoresAsciiCaseOnly) {
  insert_rows({{"abc", 1},
               {"aXc", 2},
               {"ac", 3},
               {"Hello world", 4},
               {"café", 5},
               {"100% sure", 6},
               {"it's", 7}});
  // The underscore stands for exactly one character, so a_c finds abc and aXc but not ac. In 0%s
  // the percent sign spans the text between the 0 and the s of "100% sure". An empty query matches
  // every row.
  const struct {
    const char* query;
    std::vector<std::string> expected;  // newest first
  } cases[] = {
      {"", {"it's", "100% sure", "café", "Hello world", "ac", "aXc", "abc"}},
      {"%", {"it's", "100% sure", "café", "Hello world", "ac", "aXc", "abc"}},
      {"a_c", {"aXc", "abc"}},
      {"hello", {"Hello world"}},
      {"HELLO WORLD", {"Hello world"}},
      {"CAFé", {"café"}},
      {"CAFÉ", {}},  // only ASCII letters fold
      {"0%s", {"100% sure"}},
      {"it's", {"it's"}},  // quotes reach SQLite as data
      {"'; DROP TABLE transcriptions; --", {}},
      {"missing", {}},
  };
  for (const auto& c : cases) {
    auto found = open_db().search(c.query, -1);
    ASSERT_TRUE(found.ok()) << c.query << ": " << found.error();
    EXPECT_THAT(texts_of(*found), ElementsAreArray(c.expected)) << "query " << c.query;
  }
  // All seven rows are still there after the query that contains DROP TABLE.
  EXPECT_EQ(all_texts().size(), 7u);
}

TEST_F(HistoryDbTest, SearchHonoursTheLimit) {
  insert_rows({{"one a", 1}, {"two a", 2}, {"three a", 3}, {"four", 4}});
  EXPECT_THAT(texts_of(*open_db().search("a", 2)), ElementsAre("three a", "two a"));
  EXPECT_THAT(*open_db().search("a", 0), IsEmpty());
  // Any negative limit should act like -1; "four" is missing because it has no "a", not because of
  // the limit.
  EXPECT_THAT(texts_of(*open_db().search("a", -5)), ElementsAre("three a", "two a", "one a"));
}

TEST_F(HistoryDbTest, GetReturnsTheWholeEntryOrNothing) {
  HistoryEntry stored{.text = "dictated",
                      .timestamp = 1'700'000'000,
                      .duration_ms = 4321,
                      .provider_id = "backend",
                      .language = "de"};
  // Taking over the assigned id lets the comparison below cover the whole entry, id included.
  stored.id = insert(stored);

  auto found = open_db().get(stored.id);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, stored);

  // A missing id is not an error: the outer result is ok and the optional inside it is empty.
  auto missing = open_db().get(stored.id + 1);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_FALSE(missing->has_value());
}

TEST_F(HistoryDbTest, DeleteAndClearCountRemovedRows) {
  EXPECT_EQ(*open_db().clear(), 0);
  insert_rows({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}});

  EXPECT_EQ(*open_db().delete_entry(2), 1);
  // Deleting an id that is already gone, or one that never existed, succeeds with a count of 0.
  EXPECT_EQ(*open_db().delete_entry(2), 0);
  EXPECT_EQ(*open_db().delete_entry(-1), 0);
  EXPECT_THAT(all_texts(), ElementsAre("e", "d", "c", "a"));

  EXPECT_EQ(*open_db().clear(), 4);
  EXPECT_THAT(all_texts(), IsEmpty());
}

TEST_F(HistoryDbTest, DurationRoundTripsByBitPattern) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // 1 << 63 is the first value too large for a signed 64-bit integer, so the last two cases cross
  // the sign bit on the way in and out.
  const std::uint64_t durations[] = {0, 1, 1ull << 63, kMax};
  for (std::uint64_t duration : durations) {
    HistoryEntry entry = make_entry("d", 1);
    entry.duration_ms = duration;
    const std::int64_t id = insert(entry);
    EXPECT_EQ(open_db().get(id)->value().duration_ms, duration);
  }
  // The signed column holds the same bits: the largest value reads back as -1.
  EXPECT_THAT(raw_query(db_path(), "SELECT duration_ms FROM transcriptions WHERE id = 4"),
              ElementsAre("-1"));
}

TEST_F(HistoryDbTest, TextIsStoredByteForByte) {
  // The NUL is appended as its own string, because building from a literal would stop at it. Text
  // bound or read back by C-string length would lose "after nul".
  const std::string text = std::string("line one\nline two\t\"quoted\" \xF0\x9F\x8E\xA4 ") +
                           std::string(1, '\0') + "after nul";
  const std::int64_t id = insert(make_entry(text, 1));
  EXPECT_EQ(open_db().get(id)->value().text, text);
}

TEST_F(HistoryDbTest, ValueOfTheWrongStorageClassIsAnErrorNamingTheColumn) {
  insert(make_entry("fine", 1));
  // SQLite keeps text that it cannot convert to a number as text, even in an integer column, so
  // this insert succeeds and the fault shows only on reading.
  raw_query(db_path(), "INSERT INTO transcriptions (text, timestamp) VALUES ('bad', 'yesterday')");

  // One bad row fails the whole listing, although row 1 is good; it is not skipped.
  auto listed = open_db().list_recent(-1);
  ASSERT_FALSE(listed.ok());
  EXPECT_THAT(listed.error(), HasSubstr("timestamp"));

  auto fetched = open_db().get(2);
  ASSERT_FALSE(fetched.ok());
  EXPECT_THAT(fetched.error(), HasSubstr("timestamp"));
}

TEST_F(HistoryDbTest, TheFileAndItsJournalFilesAreTheOwnersOnlyWhateverTheUmask) {
  // With a umask of 0 nothing is masked off, so the 0600 has to come from the code that creates
  // the files.
  testing::ScopedUmask open_umask(0);
  // Held in a named variable on purpose: SQLite normally removes the -wal and -shm files when the
  // last connection closes.
  HistoryDb db = open_db();
  ASSERT_TRUE(db.insert(make_entry("private", 1), 0).ok());
  // The -wal and -shm files exist while a connection is open.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(testing::file_mode(db_path().string() + suffix), 0600) << "history.db" << suffix;
  }
}

TEST_F(HistoryDbTest, AnExistingFileIsNarrowedAndAPlantedLinkRefused) {
  // SQLite takes an empty file for a new database, so the open below succeeds on it.
  std::ofstream(db_path()).flush();
  std::filesystem::permissions(db_path(), std::filesystem::perms(0644));
  ASSERT_TRUE(HistoryDb::open(db_path()).ok());
  EXPECT_EQ(testing::file_mode(db_path()), 0600);

  const auto victim = folder_.path() / "victim";
  std::ofstream(victim) << "precious";
  // Content and mode are both compared later, since an open that followed the link could change
  // the mode even if it then failed.
  const int victim_mode = testing::file_mode(victim);
  std::filesystem::remove(db_path());
  std::filesystem::create_symlink(victim, db_path());
  EXPECT_FALSE(HistoryDb::open(db_path()).ok());
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  EXPECT_EQ(testing::file_mode(victim), victim_mode);
}

TEST_F(HistoryDbTest, OpenFailuresCarrySqlitesMessage) {
  auto missing_folder = HistoryDb::open(folder_.path() / "no-such-folder" / "history.db");
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error(), "unable to open database file");

  // The explicit length of 11 keeps the NUL inside the name; as a C string the path would end at
  // "bad".
  auto with_nul = HistoryDb::open(folder_.path() / std::string("bad\0name.db", 11));
  ASSERT_FALSE(with_nul.ok());
  EXPECT_THAT(with_nul.error(), HasSubstr("NUL"));

  // The schema batch fails on a file that is not a database.
  const auto garbage = folder_.path() / "garbage.db";
  std::ofstream(garbage) << std::string(4096, 'x');
  auto not_a_db = HistoryDb::open(garbage);
  ASSERT_FALSE(not_a_db.ok());
  EXPECT_EQ(not_a_db.error(), "file is not a database");
}

TEST_F(HistoryDbTest, ConnectionsWritingAndReadingAtOnceWaitInsteadOfFailing) {
  open_db();  // create the file before the threads race for it
  constexpr int kWriters = 2;
  constexpr int kInsertsPerWriter = 150;
  std::atomic<bool> writing{true};
  // One list per writer and a last one for the reader. Each thread appends only to its own, so no
  // lock is needed, and they are read after the joins.
  std::vector<std::string> errors[kWriters + 1];

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // The index is captured by value because the loop variable changes while the thread runs.
    threads.emplace_back([&, w] {
      for (int i = 0; i < kInsertsPerWriter; ++i) {
        auto db = HistoryDb::open(db_path());
        if (!db) {
          errors[w].push_back("open: " + db.error());
          continue;
        }
        auto id = db->insert(make_entry("writer " + std::to_string(w), i), 100);
        if (!id) errors[w].push_back("insert: " + id.error());
      }
    });
  }
  threads.emplace_back([&] {
    while (writing) {
      auto db = HistoryDb::open(db_path());
      if (!db) {
        errors[kWriters].push_back("open: " + db.error());
        continue;
      }
      if (auto rows = db->list_recent(100); !rows) errors[kWriters].push_back(rows.error());
      if (auto rows = db->search("writer 1", 10); !rows) errors[kWriters].push_back(rows.error());
    }
  });
  // The writers are joined before the flag is cleared, so the reader overlaps them to the end;
  // joining the reader first would wait forever.
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  writing = false;
  threads.back().join();

  for (const auto& list : errors) EXPECT_THAT(list, IsEmpty());
  // 300 inserts, each with a limit of 100, leave exactly 100 rows.
  EXPECT_EQ(all_texts().size(), 100u);
}

}  // namespace
}  // namespace larkscrib
