// History store timings on a database of realistic dictated texts. Every operation opens its
// own connection, as the delivery step and the history commands do; the "open" figures show
// that share on its own.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include "history/history_db.h"

namespace larkscrib {
namespace {

constexpr std::int64_t kFirstTimestamp = 1'700'000'000;
constexpr std::int64_t kSecondsBetweenEntries = 37;
// Appears in every hundredth text and nowhere else in the vocabulary.
constexpr const char* kRareWord = "zeppelin";

constexpr std::array<const char*, 64> kWords = {
    "the",       "a",      "to",      "and",      "of",        "in",        "please",  "write",
    "function",  "that",   "returns", "list",     "of",        "users",     "sorted",  "by",
    "their",     "last",   "login",   "explain",  "why",       "this",      "test",    "fails",
    "on",        "CI",     "but",     "passes",   "locally",   "refactor",  "module",  "so",
    "it",        "uses",   "async",   "await",    "instead",   "callbacks", "add",     "error",
    "handling",  "for",    "network", "timeouts", "summarise", "meeting",   "notes",   "from",
    "yesterday", "draft",  "an",      "email",    "to",        "team",      "about",   "release",
    "schedule",  "Python", "Rust",    "query",    "database",  "migration", "quickly", "thanks"};

std::string dictated_text(std::mt19937& random, bool with_rare_word) {
  std::uniform_int_distribution<int> length(6, 40);
  std::uniform_int_distribution<std::size_t> word(0, kWords.size() - 1);
  const int words = length(random);
  const int rare_at =
      with_rare_word ? std::uniform_int_distribution<int>(0, words - 1)(random) : -1;
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (!text.empty()) text += ' ';
    text += i == rare_at ? kRareWord : kWords[word(random)];
  }
  text += '.';
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

// Fills in one transaction: the set-up is not what is measured.
void fill(const std::filesystem::path& path, int rows) {
  if (auto created = HistoryDb::open(path); !created) throw std::runtime_error(created.error());
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db);
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO transcriptions (text, timestamp, duration_ms, provider_id, "
                           "language) VALUES (?1, ?2, ?3, 'backend', 'en')",
                           -1, &insert, nullptr),
        db);
  std::mt19937 random(42);
  std::uniform_int_distribution<int> duration(1500, 60000);
  for (int i = 0; i < rows; ++i) {
    const std::string text = dictated_text(random, i % 100 == 0);
    sqlite3_bind_text(insert, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, kFirstTimestamp + i * kSecondsBetweenEntries);
    sqlite3_bind_int64(insert, 3, duration(random));
    check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

// One filled database per use and size, made on first use and removed at exit. The insert
// benchmarks get their own, since pruning removes the oldest rows that searches count on.
class Databases {
 public:
  ~Databases() { std::filesystem::remove_all(folder_); }

  const std::filesystem::path& with_rows(int rows, const std::string& use = "read") {
    if (folder_.empty()) make_folder();
    auto [it, created] = paths_.try_emplace(use + "-" + std::to_string(rows));
    if (created) {
      it->second = folder_ / (it->first + ".db");
      fill(it->second, rows);
    }
    return it->second;
  }

 private:
  void make_folder() {
    std::string name = (std::filesystem::temp_directory_path() / "larkscrib-bench-XXXXXX").string();
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = name;
  }

  std::filesystem::path folder_;
  std::map<std::string, std::filesystem::path> paths_;
} databases;

HistoryDb open_or_throw(const std::filesystem::path& path) {
  auto db = HistoryDb::open(path);
  if (!db) throw std::runtime_error(db.error());
  return std::move(db).value();
}

// Each iteration stores one newer entry and prunes back to the table's size, as the delivery
// step does with `max_history_entries` equal to the number of rows.
void BM_InsertWithPrune(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const auto& path = databases.with_rows(rows, "insert");
  std::mt19937 random(7);
  std::int64_t timestamp = kFirstTimestamp + std::int64_t{rows} * kSecondsBetweenEntries;
  for (auto _ : state) {
    HistoryEntry entry{.text = dictated_text(random, false),
                       .timestamp = timestamp++,
                       .duration_ms = 4200,
                       .provider_id = "backend",
                       .language = "en"};
    auto id = open_or_throw(path).insert(entry, static_cast<std::uint32_t>(rows));
    if (!id) state.SkipWithError(id.error().c_str());
  }
}
BENCHMARK(BM_InsertWithPrune)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Open(benchmark::State& state) {
  const auto& path = databases.with_rows(100000);
  for (auto _ : state) benchmark::DoNotOptimize(open_or_throw(path));
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

void BM_ListRecent100(benchmark::State& state) {
  const auto& path = databases.with_rows(100000);
  for (auto _ : state) {
    auto entries = open_or_throw(path).list_recent(100);
    if (!entries || entries->size() != 100) state.SkipWithError("list_recent failed");
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_ListRecent100)->Unit(benchmark::kMillisecond);

// Argument: the limit; 100 is what the history page asks for, -1 reads all 1,000 matches.
void BM_SearchRareWord(benchmark::State& state) {
  const auto& path = databases.with_rows(100000);
  const std::int64_t limit = state.range(0);
  for (auto _ : state) {
    auto entries = open_or_throw(path).search(kRareWord, limit);
    if (!entries || entries->size() != (limit < 0 ? 1000u : std::size_t(limit))) {
      state.SkipWithError("search failed");
    }
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_SearchRareWord)->Arg(100)->Arg(-1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace larkscrib

BENCHMARK_MAIN();
