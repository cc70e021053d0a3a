/*
 * Runs the history commands against a real SQLite file in a temporary folder, with a fake app
 * supplying the data folder and the clipboard. Entries go in through a separate HistoryDb
 * connection that closes before the command runs, so the two sides meet only in the database file.
 * Each fixture test starts without a database, which is why ids can be predicted from the order of
 * the inserts. Failures are forced from outside, by a data folder that cannot exist or by SQL run
 * on the file, and the error texts then show which step failed. That SQL needs the table, so an
 * entry has to be stored first.
 */
#include "commands/history_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/fake_app.h"
#include "fakes/file_mode.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_folder.h"
#include "history/history_db.h"

namespace larkscrib {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Works on a connection of its own, behind the program's back. The message is copied before SQLite
// frees it and the connection is closed before the throw, so a failing statement leaks neither.
void run_sql(const std::filesystem::path& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(message);
}

// Keeps the order of the reply, which the tests check as well. An entry without a "text" string
// throws and so fails the test.
std::vector<std::string> texts_of(const nlohmann::json& reply) {
  std::vector<std::string> texts;
  for (const auto& entry : reply) texts.push_back(entry.at("text"));
  return texts;
}

class HistoryCommandsTest : public ::testing::Test {
 protected:
  // Has to be the path the commands use themselves, or store() would fill a file they never read;
  // the first test pins this.
  std::filesystem::path db_path() const { return folder_.path() / "history.db"; }

  // Throws on failure because gtest's ASSERT macros work only in functions that return nothing.
  std::int64_t store(const std::string& text, std::int64_t timestamp) {
    auto db = HistoryDb::open(db_path());
    if (!db) throw std::runtime_error(db.error());
    auto id = db->insert({.text = text, .timestamp = timestamp, .language = "en"}, 0);
    if (!id) throw std::runtime_error(id.error());
    return *id;
  }

  std::vector<std::string> listed(std::uint64_t limit = 100) {
    auto reply = get_history(app_, limit);
    if (!reply) throw std::runtime_error(reply.error());
    return texts_of(*reply);
  }

  // Must stay above app_, which is built from its path and destroyed before it.
  testing::TempFolder folder_;
  fakes::FakeApp app_{folder_.path()};
};

TEST_F(HistoryCommandsTest, DatabaseLivesInTheDataFolder) {
  EXPECT_EQ(history_db_path(app_), db_path());
}

TEST_F(HistoryCommandsTest, AFreshProfileGetsItsDataFolderOnFirstUse) {
  // With nothing masked, a folder made with default rights would show up as 0777, so the private
  // modes below can only come from the program.
  testing::ScopedUmask open_umask(0);
  // Two levels are missing here, and both must be created with private rights.
  const auto data = folder_.path() / "config" / "app.larkscrib";
  fakes::FakeApp fresh(data);

  auto reply = get_history(fresh, 10);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, nlohmann::json::array());
  EXPECT_EQ(testing::file_mode(folder_.path() / "config"), 0700);
  EXPECT_EQ(testing::file_mode(data), 0700);
  EXPECT_EQ(testing::file_mode(data / "history.db"), 0600);
}

TEST_F(HistoryCommandsTest, WithoutADataFolderTheTemporaryFolderServes) {
  // Points the fallback at the fixture's folder, so that the expected path equals db_path() and
  // store() writes to the very file the command reads.
  testing::ScopedEnv tmpdir("TMPDIR", folder_.path().string());
  fakes::FakeApp homeless;
  EXPECT_EQ(history_db_path(homeless), db_path());

  store("kept in tmp", 1);
  auto reply = get_history(homeless, 10);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_THAT(texts_of(*reply), ElementsAre("kept in tmp"));
}

TEST_F(HistoryCommandsTest, GetHistoryAnswersEntryObjectsNewestFirstUpToTheLimit) {
  EXPECT_EQ(get_history(app_, 10)->dump(), "[]");  // a fresh database is no failure

  // Stored in the order 100, 300, 200, so that neither the order of insertion nor its reverse
  // passes for newest first.
  const std::int64_t id = store("first", 100);
  store("third", 300);
  store("second", 200);

  auto reply = get_history(app_, 1);
  ASSERT_TRUE(reply.ok()) << reply.error();
  // Id 2 is the second insert. The zero duration and the empty provider are the fields store()
  // leaves unset.
  EXPECT_EQ(*reply, nlohmann::json::parse(R"([{"duration_ms":0,"id":2,"language":"en",
                                             "provider_id":"","text":"third","timestamp":300}])"));

  const struct {
    // Cut to 32 bits, 1 << 32 would become 0 and list nothing; the largest value would turn into
    // -1 as a signed number.
    std::uint64_t limit;
    std::vector<std::string> expected;
  } cases[] = {
      {0, {}},
      {2, {"third", "second"}},
      {50, {"third", "second", "first"}},
      // Wider than 32 bits, and beyond the signed range: still every row.
      {1ull << 32, {"third", "second", "first"}},
      {std::numeric_limits<std::uint64_t>::max(), {"third", "second", "first"}},
  };
  for (const auto& c : cases) EXPECT_THAT(listed(c.limit), ElementsAreArray(c.expected));
  EXPECT_EQ(get_history(app_, 50)->back().at("id"), id);
}

TEST_F(HistoryCommandsTest, SearchHistoryMatchesLikeWildcardsAndAsciiCase) {
  store("Hello world", 1);
  store("help me", 2);
  store("a_b literal", 3);
  store("axb", 4);

  // The query is a LIKE pattern found anywhere in the text: "_" stands for any one character, so
  // "a_b" also finds "axb", and "h%o" needs an "o" somewhere after an "h", which "help me" lacks.
  // An empty query matches every row, and its limit of 2 keeps the newest two.
  const struct {
    const char* query;
    std::uint64_t limit;
    std::vector<std::string> expected;
  } cases[] = {
      {"", 2, {"axb", "a_b literal"}},
      {"HEL", 10, {"help me", "Hello world"}},
      {"a_b", 10, {"axb", "a_b literal"}},
      {"h%o", 10, {"Hello world"}},
      {"nothing", 10, {}},
  };
  for (const auto& c : cases) {
    auto reply = search_history(app_, c.query, c.limit);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_THAT(texts_of(*reply), ElementsAreArray(c.expected)) << "query " << c.query;
  }
}

TEST_F(HistoryCommandsTest, CopyPutsTheEntryTextOnTheClipboard) {
  app_.fake_clipboard().text = "before";
  const std::int64_t id = store("copied text", 1);

  ASSERT_TRUE(copy_history_entry(app_, id).ok());
  EXPECT_EQ(app_.fake_clipboard().text, "copied text");
}

TEST_F(HistoryCommandsTest, CopyOfAMissingEntryNamesTheIdAndLeavesTheClipboard) {
  app_.fake_clipboard().text = "before";
  store("only", 1);

  // A row does exist, so the error also shows that no other entry is copied in place of the
  // missing one.
  auto copied = copy_history_entry(app_, -5);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), "Entry -5 not found");
  // Counted separately, because writing the old text back would leave the clipboard looking
  // untouched.
  EXPECT_EQ(app_.fake_clipboard().writes, 0);
  EXPECT_EQ(app_.fake_clipboard().text, "before");
}

TEST_F(HistoryCommandsTest, CopyAnswersTheClipboardFailure) {
  // The entry must exist, or the command would fail with "not found" before it reached the
  // clipboard.
  const std::int64_t id = store("text", 1);
  app_.fake_clipboard().write_error = "no owner";

  auto copied = copy_history_entry(app_, id);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), "Failed to set clipboard: no owner");
}

TEST_F(HistoryCommandsTest, DeleteRemovesOneEntryAndAcceptsUnknownIds) {
  const std::int64_t gone = store("gone", 1);
  store("stays", 2);

  EXPECT_TRUE(delete_history_entry(app_, gone).ok());
  // Deleting the same id again, or one that was never given out, removes no row and still counts
  // as success.
  EXPECT_TRUE(delete_history_entry(app_, gone).ok());
  EXPECT_TRUE(delete_history_entry(app_, 999).ok());
  EXPECT_THAT(listed(), ElementsAre("stays"));
}

TEST_F(HistoryCommandsTest, ClearEmptiesTheHistory) {
  // Nothing has opened the database yet, so clearing must also succeed on a new profile.
  EXPECT_TRUE(clear_history(app_).ok());
  store("a", 1);
  store("b", 2);
  EXPECT_TRUE(clear_history(app_).ok());
  EXPECT_THAT(listed(), ElementsAre());
}

TEST(HistoryCommandsErrors, UnopenableDatabaseIsADbErrorForEveryCommand) {
  testing::TempFolder folder;
  // A data folder that cannot be created: a file stands in its place.
  std::ofstream(folder.path() / "not-a-folder") << "x";
  fakes::FakeApp app(folder.path() / "not-a-folder");
  // Opening comes first in every command, so all five answer this one text instead of the prefixes
  // of their own steps.
  const std::string expected = "DB error: unable to open database file";

  EXPECT_EQ(get_history(app, 10).error(), expected);
  EXPECT_EQ(search_history(app, "x", 10).error(), expected);
  EXPECT_EQ(copy_history_entry(app, 1).error(), expected);
  EXPECT_EQ(delete_history_entry(app, 1).error(), expected);
  EXPECT_EQ(clear_history(app).error(), expected);
}

TEST_F(HistoryCommandsTest, FailedReadsAnswerTheirOwnPrefix) {
  const std::int64_t id = store("fine", 1);
  // A value of the wrong kind makes every read of the row fail inside SQLite's mapping.
  run_sql(db_path(), "UPDATE transcriptions SET timestamp = 'soon'");

  EXPECT_THAT(get_history(app_, 10).error(), StartsWith("Query error: "));
  // The query has to match the damaged row, since a row that is filtered out is never read and
  // could not fail.
  EXPECT_THAT(search_history(app_, "fine", 10).error(), StartsWith("Search error: "));
  auto copied = copy_history_entry(app_, id);
  EXPECT_THAT(copied.error(), StartsWith("Query error: "));
  EXPECT_THAT(copied.error(), HasSubstr("timestamp"));
}

TEST_F(HistoryCommandsTest, FailedDeletesAnswerTheirOwnPrefixAndKeepTheRows) {
  store("kept", 1);
  // The trigger fires once for each row about to be deleted, so clearing fails only because an
  // entry is there. ABORT undoes the statement and passes its text on as the error, and reading
  // still works for the last check.
  run_sql(db_path(),
          "CREATE TRIGGER refuse BEFORE DELETE ON transcriptions "
          "BEGIN SELECT RAISE(ABORT, 'deletes refused'); END");

  EXPECT_EQ(delete_history_entry(app_, 1).error(), "Delete error: deletes refused");
  EXPECT_EQ(clear_history(app_).error(), "Clear error: deletes refused");
  EXPECT_THAT(listed(), ElementsAre("kept"));
}

}  // namespace
}  // namespace larkscrib
