/*
 * Checks how dispatch finds a command by name, decodes its arguments by key, runs the body and
 * answers through the call's resolver. Bodies and GatedAsync supply catalogues whose commands note
 * that they ran, and Replies gathers what the resolvers receive. Synchronous commands have
 * answered by the time dispatch returns, while asynchronous ones answer later from the runtime, so
 * their test has to wait. A true return from dispatch means that the name was found, even when the
 * call itself fails.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_app.h"

namespace larkscrib::commands {
namespace {

using nlohmann::json;

struct Answer {
  bool ok;
  json value;
};

// Collects the answers of page calls, which async commands send from the runtime thread.
class Replies {
 public:
  // The callback points back to this object, so Replies must outlive each call or task that still
  // holds the resolver. Failures pass through json::parse too, so an error has to arrive as a JSON
  // string.
  shell::InvokeResolver resolver() {
    return shell::InvokeResolver([this](bool ok, std::string text) {
      std::lock_guard lock(mutex_);
      answers_.push_back({ok, json::parse(text)});
      arrived_.notify_all();
    });
  }
  // Returns as soon as enough answers are in, or after 30 seconds with whatever has arrived. The
  // caller therefore has to check the size before indexing.
  std::vector<Answer> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_.size() >= count; });
    return answers_;
  }
  // Does not wait, which is enough for synchronous commands only.
  std::vector<Answer> now() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Answer> answers_;
};

// Stands in for the commands' bodies: answers what it decoded, in decoding order.
struct Bodies {
  // The command bodies that record themselves do so before anything else, so an empty list after a
  // call to one of them means that decoding stopped it.
  std::vector<std::string> ran;

  // The bodies capture this object, so it must stay alive and in place while the catalogue is in
  // use. The argument readers after each body follow the order of its parameters, and app_arg
  // supplies the App, which the page does not send.
  std::vector<Command> catalogue() {
    return {
        sync_command(
            "get_history",
            [this](App&, std::uint64_t limit) {
              ran.push_back("get_history");
              return json{{"limit", limit}};
            },
            app_arg, u64_arg("limit")),
        sync_command(
            "search_history",
            [this](App&, std::string query, std::uint64_t limit) {
              ran.push_back("search_history");
              return json{{"query", query}, {"limit", limit}};
            },
            app_arg, text_arg("query"), u64_arg("limit")),
        sync_command(
            "delete_history_entry",
            [this](App&, std::int64_t id) -> Result<void> {
              ran.push_back("delete_history_entry");
              // One chosen id fails inside the body, which gives a failure that is distinct from a
              // decoding failure.
              if (id == 7) return fail("Delete error: disk I/O error");
              return {};
            },
            app_arg, i64_arg("id")),
        sync_command("update_settings",
                     [this]() -> Result<void> {
                       ran.push_back("update_settings");
                       return fail("Error: PTT hotkey is unavailable: same as cancel hotkey");
                     }),
        sync_command("get_log_path",
                     [this]() {
                       ran.push_back("get_log_path");
                       // An empty optional is a success that reaches the page as null.
                       return std::optional<std::string>();
                     }),
        sync_command("not_utf8", []() { return Result<std::string>(std::string("\xff\xfe")); }),
        sync_command("throws", []() -> bool { throw std::runtime_error("broken invariant"); }),
    };
  }
};

shell::Invoke call(std::string command, shell::InvokePayload payload, Replies& replies) {
  return shell::Invoke{std::move(command), std::move(payload), "settings", replies.resolver()};
}

TEST(Dispatch, DecodesArgumentsByKeyAndAnswersOrFailsTheCall) {
  // Two rows share this text: an object without the key, and the array [5]. Arguments are looked
  // up by key and not by position, so the 5 is not taken as the limit.
  const std::string limit_missing =
      "invalid args `limit` for command `get_history`: command get_history missing required key "
      "limit";
  struct Case {
    std::string command;
    json args;
    bool ok;
    json answer;
    // Tells a refused argument from a failing body: deleting id 7 fails although the body ran,
    // while a limit of -1 fails before it.
    bool body_runs;
  };
  // The rows sit on the edges of the integer types: 18446744073709551615 is the largest u64 and
  // passes, while 9223372036854775808 is one above the largest i64 and fails. A number out of
  // range is an "invalid value", a wrong kind is an "invalid type", and 2.0 is refused although it
  // is whole. Unknown keys such as "unread" are ignored. Arguments are decoded in order up to the
  // first failure, so a search with a bad limit and no query reports the query.
  const Case cases[] = {
      {"get_history", {{"limit", 0}}, true, {{"limit", 0}}, true},
      {"get_history",
       {{"limit", 18446744073709551615ull}, {"unread", true}},
       true,
       {{"limit", 18446744073709551615ull}},
       true},
      {"get_history", json::object(), false, limit_missing, false},
      {"get_history", json::array({5}), false, limit_missing, false},
      {"get_history",
       {{"limit", -1}},
       false,
       "invalid args `limit` for command `get_history`: invalid value: integer `-1`, expected u64",
       false},
      {"get_history",
       {{"limit", 1.5}},
       false,
       "invalid args `limit` for command `get_history`: invalid type: floating point `1.5`, "
       "expected u64",
       false},
      {"get_history", json::parse(R"({"limit": 2.0})"), false,
       "invalid args `limit` for command `get_history`: invalid type: floating point `2.0`, "
       "expected u64",
       false},
      {"get_history",
       {{"limit", "5"}},
       false,
       "invalid args `limit` for command `get_history`: invalid type: string \"5\", expected u64",
       false},
      {"get_history",
       {{"limit", nullptr}},
       false,
       "invalid args `limit` for command `get_history`: invalid type: null, expected u64",
       false},
      {"delete_history_entry", json::parse(R"({"id": 9223372036854775808})"), false,
       "invalid args `id` for command `delete_history_entry`: invalid value: integer "
       "`9223372036854775808`, expected i64",
       false},
      {"delete_history_entry", {{"id", -1}}, true, nullptr, true},
      {"delete_history_entry", json::parse(R"({"id": 9223372036854775807})"), true, nullptr, true},
      {"delete_history_entry", {{"id", 7}}, false, "Delete error: disk I/O error", true},
      {"search_history", json::object(), false,
       "invalid args `query` for command `search_history`: command search_history missing "
       "required key query",
       false},
      {"search_history",
       {{"limit", "x"}},
       false,
       "invalid args `query` for command `search_history`: command search_history missing "
       "required key query",
       false},
      {"search_history",
       {{"query", "zeppelin"}},
       false,
       "invalid args `limit` for command `search_history`: command search_history missing "
       "required key limit",
       false},
      {"search_history",
       {{"query", 3}, {"limit", 3}},
       false,
       "invalid args `query` for command `search_history`: invalid type: integer `3`, expected a "
       "string",
       false},
      {"search_history",
       {{"query", "zeppelin"}, {"limit", 3}},
       true,
       {{"query", "zeppelin"}, {"limit", 3}},
       true},
      {"update_settings", json::object(), false,
       "Error: PTT hotkey is unavailable: same as cancel hotkey", true},
      {"get_log_path", json::object(), true, nullptr, true},
  };
  fakes::FakeApp app;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    // A fresh set of bodies for each row makes the size of ran count this call alone.
    Bodies bodies;
    const std::vector<Command> catalogue = bodies.catalogue();
    Replies replies;
    // Expected to be true for the failing rows as well, since their errors go through the resolver
    // and not through the return value.
    EXPECT_TRUE(dispatch(catalogue, app, call(c.command, c.args, replies)));
    const std::vector<Answer> answers = replies.now();  // sync: answered before returning
    // Requires exactly one answer, and stops here if there is none to index.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, c.ok);
    EXPECT_EQ(answers[0].value, c.answer);
    EXPECT_EQ(bodies.ran.size(), c.body_runs ? 1u : 0u);
  }
}

TEST(Dispatch, BytesPayloadFailsOnlyCommandsThatReadAPageArgument) {
  fakes::FakeApp app;
  Bodies bodies;
  const std::vector<Command> catalogue = bodies.catalogue();
  Replies replies;
  const std::vector<unsigned char> bytes{1, 2, 3};
  // A bytes payload has no keys, so get_history cannot find its limit, while get_log_path reads
  // nothing from the page and runs as usual.
  EXPECT_TRUE(dispatch(catalogue, app, call("get_history", bytes, replies)));
  EXPECT_TRUE(dispatch(catalogue, app, call("get_log_path", bytes, replies)));

  const std::vector<Answer> answers = replies.now();
  // Both commands are synchronous, so the answers stand in the order of the calls.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].value,
            "invalid args `limit` for command `get_history`: command get_history expected a value "
            "for key limit but the IPC call used a bytes payload");
  EXPECT_TRUE(answers[1].ok);
  EXPECT_EQ(answers[1].value, nullptr);
  EXPECT_EQ(bodies.ran, std::vector<std::string>{"get_log_path"});
}

TEST(Dispatch, NamesMatchExactlyOrTheCallIsLeftToTheShell) {
  fakes::FakeApp app;
  Bodies bodies;
  const std::vector<Command> catalogue = bodies.catalogue();
  // The length 13 keeps the NUL and the x after "get_history"; a comparison as C strings would
  // stop at the NUL and match the real command.
  const std::string names[] = {"Get_History",
                               "GET_HISTORY",
                               "get_history ",
                               " get_history",
                               "get-history",
                               "get_histor",
                               std::string("get_history\0x", 13),
                               "plugin:history|get_history",
                               ""};
  for (const std::string& name : names) {
    Replies replies;
    // The limit is valid, so a name that matched too loosely would run the body and show up in
    // ran.
    shell::Invoke invoke = call(name, json{{"limit", 1}}, replies);
    // Copied before the move below gives the call away.
    const shell::InvokeResolver kept = invoke.resolver;  // the shell keeps one to answer
    EXPECT_FALSE(dispatch(catalogue, app, std::move(invoke))) << name;
    EXPECT_FALSE(kept.answered()) << name;
  }
  EXPECT_EQ(bodies.ran, std::vector<std::string>{});
}

TEST(Dispatch, UnencodableResultOrThrowingBodyFailsTheCall) {
  fakes::FakeApp app;
  Bodies bodies;
  const std::vector<Command> catalogue = bodies.catalogue();
  Replies replies;
  // The bytes FF FE cannot occur in UTF-8, so the result cannot be written as JSON. The call must
  // still be answered, and with an error text that is itself valid JSON.
  EXPECT_TRUE(dispatch(catalogue, app, call("not_utf8", json::object(), replies)));
  EXPECT_TRUE(dispatch(catalogue, app, call("throws", json::object(), replies)));

  const std::vector<Answer> answers = replies.now();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_NE(answers[0].value.get<std::string>().find("invalid UTF-8"), std::string::npos);
  EXPECT_FALSE(answers[1].ok);
  // The exception does not leave dispatch; its text becomes the answer.
  EXPECT_EQ(answers[1].value, "broken invariant");
}

// An async command whose body waits on the blocking pool until the test opens the gate.
struct GatedAsync {
  // Atomic because the test thread sets it while threads of the blocking pool read it.
  std::atomic<bool> open{false};
  std::atomic<int> ran{0};

  std::vector<Command> catalogue() {
    return {async_command(
        "check_for_update_info",
        [this](App& app, std::uint64_t limit) -> Task<Result<json>> {
          // Counted before the wait, so the number covers each body that started, even while the
          // gate is closed.
          ++ran;
          // The polling loop sleeps on the blocking pool, and the coroutine is suspended meanwhile
          // instead of holding up its own thread.
          auto waited = co_await app.runtime().spawn_blocking([this] {
            while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          });
          if (!waited) co_return fail(waited.error());
          // The limit 13 selects the failing branch, so that one task can succeed and another fail
          // behind the same gate.
          if (limit == 13) co_return fail("update check failed: unlucky");
          co_return json{{"limit", limit}};
        },
        app_arg, u64_arg("limit"))};
  }
};

TEST(Dispatch, AsyncCommandsAnswerFromTheirTasksAfterTheCallReturns) {
  GatedAsync async;
  const std::vector<Command> catalogue = async.catalogue();
  Replies replies;
  fakes::FakeApp app;  // declared last: its runtime ends the tasks before what they use goes

  // Of the three calls, limits 1 and 13 decode and start their bodies. The limit -2 is no u64, so
  // that call is answered without a body.
  EXPECT_TRUE(dispatch(catalogue, app, call("check_for_update_info", json{{"limit", 1}}, replies)));
  EXPECT_TRUE(
      dispatch(catalogue, app, call("check_for_update_info", json{{"limit", 13}}, replies)));
  EXPECT_TRUE(
      dispatch(catalogue, app, call("check_for_update_info", json{{"limit", -2}}, replies)));

  // Only the argument failure can have answered: the two others wait behind the gate.
  const std::vector<Answer> early = replies.wait_for(1);
  ASSERT_EQ(early.size(), 1u);
  EXPECT_FALSE(early[0].ok);
  EXPECT_EQ(early[0].value,
            "invalid args `limit` for command `check_for_update_info`: invalid value: integer "
            "`-2`, expected u64");

  // Lets both waiting bodies go on, and each then sends its own answer.
  async.open = true;
  std::vector<Answer> answers = replies.wait_for(3);
  ASSERT_EQ(answers.size(), 3u);
  // Two and not three, because the call with -2 never reached the body.
  EXPECT_EQ(async.ran.load(), 2);
  // The two tasks notice the open gate independently, so their answers may come in either order
  // and the loop accepts both.
  for (const Answer& answer : {answers[1], answers[2]}) {
    if (answer.ok) {
      EXPECT_EQ(answer.value, (json{{"limit", 1}}));
    } else {
      EXPECT_EQ(answer.value, "update check failed: unlucky");
    }
  }
  // Without this check, two successes or two failures would also pass the loop above.
  EXPECT_NE(answers[1].ok, answers[2].ok);
}

}  // namespace
}  // namespace larkscrib::commands
