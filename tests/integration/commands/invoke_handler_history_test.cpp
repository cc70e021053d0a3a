// The history commands as pages reach them: through the program's dispatcher, against a real
// history database file.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/invoke_handler.h"
#include "fakes/fake_app.h"
#include "history/history_db.h"
#include "fakes/temp_folder.h"

namespace larkscrib {
namespace {

using nlohmann::json;

struct Answer {
  bool ok;
  json value;
};

// Each test gets its own folder, and app_ is built on that same path, so the commands and
// db_path() meet at one history.db.
class DispatchedHistory : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return folder_.path() / "history.db"; }

  // The resolver writes to a local captured by reference, so this works only for commands that
  // answer before invoke_handler returns. The reply text is parsed as JSON, which lets tests
  // compare values instead of spelling.
  Answer invoke(std::string command, json args) {
    std::optional<Answer> answer;
    shell::InvokeResolver resolver([&](bool ok, std::string text) {
      answer = Answer{ok, json::parse(text)};
    });
    EXPECT_TRUE(invoke_handler(app_, {std::move(command), std::move(args), "history", resolver}));
    EXPECT_TRUE(answer.has_value()) << "a sync command answers before the dispatcher returns";
    return answer.value_or(Answer{false, "no answer"});
  }

  // Must stay above app_: members are built in this order and destroyed in reverse, so the folder
  // exists before the app takes its path and outlives it.
  testing::TempFolder folder_;
  fakes::FakeApp app_{folder_.path()};
};

TEST_F(DispatchedHistory, ArgumentFailuresNameKeyAndCommandAndNeverOpenTheDatabase) {
  const std::string get_prefix = "invalid args `limit` for command `get_history`: ";
  // An inner pair whose first element is a string makes json build an object, so {{"limit", -1}}
  // is {"limit": -1}. The id 9223372036854775808 is 2^63, one above the largest i64, and is parsed
  // from text.
  const std::pair<std::string, json> calls[] = {
      {"get_history", json::object()},
      {"get_history", {{"limit", -1}}},
      {"get_history", {{"limit", 1.5}}},
      {"get_history", {{"limit", "5"}}},
      {"get_history", {{"limit", nullptr}}},
      {"search_history", json::object()},
      {"search_history", {{"query", "lark"}}},
      {"delete_history_entry", json::parse(R"({"id": 9223372036854775808})")},
      {"copy_history_entry", {{"id", "3"}}},
  };
  // Entry i answers calls[i], and the loop runs to the size of calls, so both arrays must grow
  // together. The two search_history rows also fix the order of checks: query first, then limit.
  const std::string expected[] = {
      get_prefix + "command get_history missing required key limit",
      get_prefix + "invalid value: integer `-1`, expected u64",
      get_prefix + "invalid type: floating point `1.5`, expected u64",
      get_prefix + "invalid type: string \"5\", expected u64",
      get_prefix + "invalid type: null, expected u64",
      "invalid args `query` for command `search_history`: command search_history missing "
      "required key query",
      "invalid args `limit` for command `search_history`: command search_history missing "
      "required key limit",
      "invalid args `id` for command `delete_history_entry`: invalid value: integer "
      "`9223372036854775808`, expected i64",
      "invalid args `id` for command `copy_history_entry`: invalid type: string \"3\", expected "
      "i64",
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    Answer answer = invoke(calls[i].first, calls[i].second);
    EXPECT_FALSE(answer.ok) << calls[i].second;
    EXPECT_EQ(answer.value, expected[i]);
  }
  EXPECT_FALSE(std::filesystem::exists(db_path()));
}

TEST_F(DispatchedHistory, DecodedCallsRunTheCommandsAndPassTheirErrorsThrough) {
  auto db = HistoryDb::open(db_path());
  ASSERT_TRUE(db.ok()) << db.error();
  auto id = db->insert({.text = "lark song", .timestamp = 1'700'000'000, .language = "en"}, 0);
  ASSERT_TRUE(id.ok()) << id.error();

  // A limit of 0 gives an empty array although one row is stored, and a key the command does not
  // know is no error.
  Answer none = invoke("get_history", {{"limit", 0}, {"ignored", true}});
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.value, json::array());

  Answer found = invoke("search_history", {{"query", "lark"}, {"limit", 5}});
  ASSERT_TRUE(found.ok) << found.value;
  ASSERT_EQ(found.value.size(), 1u);
  EXPECT_EQ(found.value[0]["text"], "lark song");

  Answer copied = invoke("copy_history_entry", {{"id", *id}});
  EXPECT_TRUE(copied.ok) << copied.value;
  EXPECT_EQ(copied.value, nullptr);
  EXPECT_EQ(app_.clipboard().read_text().value(), "lark song");

  // -5 is a valid i64, so it passes decoding and the command itself fails; its message arrives
  // without the "invalid args" prefix.
  Answer missing = invoke("copy_history_entry", {{"id", -5}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "Entry -5 not found");

  // Deleting -1 answers null, where copying -5 was an error.
  EXPECT_EQ(invoke("delete_history_entry", {{"id", -1}}).value, nullptr);
  Answer cleared = invoke("clear_history", json::object());
  EXPECT_TRUE(cleared.ok);
  // With room for 10 rows, the entry inserted above would show here if clear_history had left it.
  EXPECT_EQ(invoke("get_history", {{"limit", 10}}).value, json::array());
}

}  // namespace
}  // namespace larkscrib
