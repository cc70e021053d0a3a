/*
 * Checks the settings commands by comparing the places where settings live: the shared state, the
 * settings file and the registered shortcuts. World sets up all of these over a temporary folder
 * and fakes, and start_with brings them into agreement before a command runs. The failure table
 * pins the order inside update_settings: main hotkey, cancel hotkey, push-to-talk, shared state,
 * then the file, with no undoing of steps already taken. Some tests call the command functions
 * directly, others go through invoke_handler to cover argument decoding and the reply text.
 */
#include "commands/settings_commands.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "commands/invoke_handler.h"
#include "fakes/fake_app.h"
#include "fakes/fake_hotkeys.h"
#include "fakes/fake_recording_flows.h"
#include "fakes/log_capture.h"
#include "fakes/recording_state.h"
#include "fakes/settings_array.h"
#include "fakes/store_files.h"
#include "fakes/temp_folder.h"
#include "hotkey/hotkey.h"
#include "settings/launch_at_login.h"
#include "settings/settings_store.h"
#include "state/app_state.h"

namespace larkscrib {
namespace {

using nlohmann::json;

// Writing any file beyond its first byte fails while this lives, as on a full disk.
class FileWritesFail {
 public:
  // A write past the limit raises SIGXFSZ, which ends the process by default, so the signal is
  // ignored before the limit drops and the write returns an error instead. Only the soft limit is
  // lowered, because an ordinary process could not raise the hard one again. Both settings apply
  // to the whole process, so an object of this class should live just for the call under test.
  FileWritesFail() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved_;
    tiny.rlim_cur = 1;
    setrlimit(RLIMIT_FSIZE, &tiny);
  }
  // The limit goes back up first. In the other order, a write between the two calls could still
  // exceed the limit and end the process.
  ~FileWritesFail() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_;
};

// The three hotkeys differ from one another, so no clash check fires unless a test changes one of
// them.
AppSettings base_settings() {
  AppSettings settings = AppSettings::defaults();
  settings.hotkey = "Ctrl+Shift+Space";
  settings.cancel_hotkey = "Escape";
  settings.ptt_hotkey = "Ctrl+Alt+P";
  settings.onboarding_completed = true;
  return settings;
}

struct Answer {
  bool ok;
  json value;
};

// A data folder, an application over it with its shared state, and flows that note their runs.
struct World {
  // The members below are already built when this body runs. Commands reached through
  // invoke_handler get these objects from the app, which shares them with the test.
  World() {
    app_.manage(state_);
    app_.manage(std::make_shared<RecordingActions>(flows_.actions()));
    app_.manage(fake_.hotkeys);
  }

  // Held, stored and registered as after a start with these settings.
  void start_with(const AppSettings& settings) {
    state_->set_settings(settings);
    // A failed assertion leaves only this function, so the test that called it would go on.
    ASSERT_TRUE(save_settings(app_.stores(), settings));
    (void)register_hotkey(hotkeys(), settings.hotkey);
    // The outcome is not checked, because some rows start on purpose with a push-to-talk text
    // equal to another hotkey. An empty text means no push-to-talk and is not registered.
    if (!settings.ptt_hotkey.empty()) (void)register_ptt_hotkey(hotkeys(), settings.ptt_hotkey);
  }

  // What the settings file holds now, read past the open store.
  AppSettings stored() {
    // Going to the file itself shows what reached the disk. A missing file or key throws here, so
    // a save must have succeeded before.
    auto file = json::parse(testing::read_text(dir_.path() / "settings.json"));
    return *AppSettings::deserialize(file.at("app_settings"));
  }

  Hotkeys& hotkeys() { return *fake_.hotkeys; }
  fakes::FakeGlobalShortcuts& shortcuts() { return fake_.shortcuts; }

  // The parse result is used unchecked, here and in the helpers below, so the text must be a valid
  // shortcut.
  bool registered(const char* text) {
    return shortcuts().is_registered(*hotkey::parse_shortcut(text));
  }
  void hold_elsewhere(const char* text) {
    shortcuts().hold_elsewhere(*hotkey::parse_shortcut(text));
  }

  // The flows that a press and release of the shortcut started.
  std::vector<std::string> tap(const char* text) {
    // Earlier runs are dropped first, so the result lists this tap alone: one entry for the main
    // hotkey, a start and a stop for push-to-talk.
    flows_.clear();
    shortcuts().press(*hotkey::parse_shortcut(text));
    shortcuts().release(*hotkey::parse_shortcut(text));
    return flows_.ran(app_);
  }

  // Requires the command to be known and to answer before the handler returns, since the callback
  // writes to a local variable. If no answer came, the test is marked as failed and gets a failed
  // answer with null, so it can go on without reading an empty optional.
  Answer invoke(std::string command, shell::InvokePayload payload) {
    std::optional<Answer> answer;
    shell::InvokeResolver resolver([&](bool ok, std::string text) {
      answer = Answer{ok, json::parse(text)};
    });
    EXPECT_TRUE(
        invoke_handler(app_, {std::move(command), std::move(payload), "settings", resolver}));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(Answer{false, nullptr});
  }

  // The order of these members matters, because they are built from top to bottom and destroyed in
  // reverse. The app needs the folder's path, and the hotkeys need the app, the flows and the
  // state, so they come last and go first.
  testing::TempFolder dir_;
  fakes::FakeRecordingFlows flows_;
  fakes::FakeApp app_{dir_.path()};
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  // The callback reads the shared state at each call, so the hotkeys see later settings too. It
  // holds a pointer to this World, which therefore must not be moved.
  fakes::FakeHotkeys fake_ = fakes::make_fake_hotkeys(app_, app_.notifier(), flows_.actions(),
                                                      [this] { return state_->settings(); });
};

// Each test starts with one World of its own. Tests that loop over cases build another for each
// case, so that no shortcut or file carries over.
class SettingsCommandsTest : public ::testing::Test, protected World {};

// One failing step of update_settings and what must be in force after it.
struct FailureCase {
  const char* name;
  std::function<void(AppSettings&)> held;  // the settings in force before the call
  std::function<void(AppSettings&)> sent;  // what the page sends, over the held settings
  // Runs after the start, so it can block a shortcut that the update will want without disturbing
  // the ones already registered.
  std::function<void(World&)> arrange;
  // Only the start is compared, because what follows can come from the layer below, such as the
  // reason a shortcut was refused.
  std::string answer_prefix;
  std::vector<const char*> registered_after;
  // Free means not registered by this program; another program may hold the key, as with F8 in
  // some rows.
  std::vector<const char*> free_after;
  bool state_takes_new = false;  // only a failed save leaves the new settings in the state
};

// Each row stops at a later step or for another reason. The two push-to-talk rows where nothing
// changed show that the clash test runs on each update. In the second of them Escape stays
// registered, because the start registered it as the push-to-talk key. In
// main_moved_onto_the_new_ptt the main hotkey has already moved to Ctrl+Alt+H when the clash is
// found, so the old push-to-talk key stays in force beside it.
const FailureCase kFailures[] = {
    {"main_hotkey_taken",
     [](AppSettings&) {},
     [](AppSettings& s) { s.hotkey = "Ctrl+Alt+H"; },
     [](World& t) { t.hold_elsewhere("Ctrl+Alt+H"); },
     "Global hotkey is unavailable: Failed to register shortcut: ",
     {"Ctrl+Shift+Space", "Ctrl+Alt+P"},
     {"Ctrl+Alt+H"}},
    {"cancel_probe_failing",
     [](AppSettings&) {},
     [](AppSettings& s) {
       // The main hotkey changes as well, to show that it has already moved when the cancel key
       // fails and that it is not moved back.
       s.hotkey = "Ctrl+Alt+H";
       s.cancel_hotkey = "F8";
     },
     [](World& t) { t.hold_elsewhere("F8"); },
     "Cancel hotkey is unavailable: Failed to register shortcut: ",
     {"Ctrl+Alt+H", "Ctrl+Alt+P"},
     {"Ctrl+Shift+Space", "F8"}},
    {"cancel_swap_while_recording",
     [](AppSettings&) {},
     [](AppSettings& s) { s.cancel_hotkey = "F8"; },
     [](World& t) {
       // The cancel key is held only during a recording, so the row sets one up with Escape
       // registered. The update tries F8 and lets it go, and at that moment the other program
       // takes it. Escape has been given up by the time the registration fails, so neither key is
       // left.
       ASSERT_TRUE(
           fakes::put_recording_state(t.app_.runtime(), *t.state_, RecordingState::recording()));
       ASSERT_TRUE(register_cancel_hotkey(t.hotkeys(), "Escape"));
       // Another program takes the key between the probe and the registration.
       t.shortcuts().take_on_release(*hotkey::parse_shortcut("F8"));
     },
     "Cancel hotkey is unavailable: Failed to register cancel shortcut: ",
     {"Ctrl+Shift+Space", "Ctrl+Alt+P"},
     {"Escape", "F8"}},
    {"ptt_same_as_main_though_nothing_changed",
     [](AppSettings& s) { s.ptt_hotkey = s.hotkey; },
     [](AppSettings&) {},
     [](World&) {},
     "Error: PTT hotkey is unavailable: same as recording hotkey",
     {"Ctrl+Shift+Space"},
     {}},
    {"ptt_same_as_cancel_though_nothing_changed",
     [](AppSettings& s) { s.ptt_hotkey = s.cancel_hotkey; },
     [](AppSettings&) {},
     [](World&) {},
     "Error: PTT hotkey is unavailable: same as cancel hotkey",
     {"Ctrl+Shift+Space", "Escape"},
     {}},
    {"main_moved_onto_the_new_ptt",
     [](AppSettings&) {},
     [](AppSettings& s) { s.hotkey = s.ptt_hotkey = "Ctrl+Alt+H"; },
     [](World&) {},
     "Error: PTT hotkey is unavailable: same as recording hotkey",
     {"Ctrl+Alt+H", "Ctrl+Alt+P"},
     {"Ctrl+Shift+Space"}},
    {"ptt_taken",
     [](AppSettings&) {},
     [](AppSettings& s) { s.ptt_hotkey = "Ctrl+Alt+K"; },
     [](World& t) { t.hold_elsewhere("Ctrl+Alt+K"); },
     "Error: PTT hotkey is unavailable: Failed to register PTT shortcut: ",
     {"Ctrl+Shift+Space", "Ctrl+Alt+P"},
     {"Ctrl+Alt+K"}},
    {"save_failing",
     [](AppSettings&) {},
     [](AppSettings& s) {
       s.hotkey = "Ctrl+Alt+H";
       // A field that has nothing to do with hotkeys shows that the state took over the new
       // settings as a whole.
       s.language = "de";
     },
     [](World&) {},
     "Failed to write ",
     {"Ctrl+Alt+H", "Ctrl+Alt+P"},
     {"Ctrl+Shift+Space"},
     true},
};

TEST_F(SettingsCommandsTest, UpdateSettingsStopsAtTheFailingStepLeavingEarlierStepsInForce) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    World t;
    AppSettings held = base_settings();
    c.held(held);
    t.start_with(held);
    // Read back after the start, as the content that the file must still have at the end.
    const AppSettings stored_before = t.stored();
    AppSettings sent = held;
    c.sent(sent);
    c.arrange(t);

    // Called on the spot, so that the write limit ends with the return and does not affect the
    // checks below. The row is recognised by its name, so renaming "save_failing" in the table
    // needs the same change here.
    Result<void> outcome = [&] {
      if (std::string(c.name) != "save_failing") {
        return commands::update_settings(t.app_, sent, *t.state_, t.hotkeys());
      }
      FileWritesFail full_disk;
      return commands::update_settings(t.app_, sent, *t.state_, t.hotkeys());
    }();

    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with(c.answer_prefix)) << outcome.error();
    for (const char* text : c.registered_after) EXPECT_TRUE(t.registered(text)) << text;
    for (const char* text : c.free_after) EXPECT_FALSE(t.registered(text)) << text;
    // The state changes only once all hotkey steps have passed. A failed save therefore leaves the
    // new settings in the state, while earlier failures leave the old ones.
    EXPECT_EQ(t.state_->settings(), c.state_takes_new ? sent : held);
    // Holds for the failed save too: the old file has to survive a write that breaks off.
    EXPECT_EQ(t.stored(), stored_before);
  }
}

TEST_F(SettingsCommandsTest, UnchangedSettingsTouchNoShortcutNorEntryAndAreSavedAgain) {
  start_with(base_settings());
  // Any grab or release would now fail.
  for (const char* text : {"Ctrl+Shift+Space", "Ctrl+Alt+P", "Escape"}) hold_elsewhere(text);
  // With releases failing as well as grabs, even letting go of a key and taking it back would
  // show. Escape is not registered at this point, so trying it out would fail the update too.
  shortcuts().fail_ungrabs(true);
  // With the file gone, finding the settings again at the end proves that they were written and
  // not merely left alone.
  std::filesystem::remove(dir_.path() / "settings.json");

  EXPECT_TRUE(commands::update_settings(app_, base_settings(), *state_, hotkeys()));
  EXPECT_TRUE(registered("Ctrl+Shift+Space"));
  EXPECT_TRUE(registered("Ctrl+Alt+P"));
  EXPECT_TRUE(app_.autostart().calls().empty());
  EXPECT_EQ(stored(), base_settings());
}

TEST_F(SettingsCommandsTest, ChangedHotkeysTakeEffectAtOnce) {
  start_with(base_settings());
  AppSettings sent = base_settings();
  sent.hotkey = "Ctrl+Alt+H";
  sent.ptt_hotkey = "";
  sent.cancel_hotkey = "F8";

  ASSERT_TRUE(commands::update_settings(app_, sent, *state_, hotkeys()));
  // Pressing the key shows that it starts the right flow, which a look at the registration alone
  // would not.
  EXPECT_EQ(tap("Ctrl+Alt+H"), std::vector<std::string>{"toggle_recording"});
  EXPECT_FALSE(registered("Ctrl+Shift+Space"));
  EXPECT_FALSE(registered("Ctrl+Alt+P"));  // cleared: released, no clash test
  EXPECT_FALSE(registered("F8"));          // idle: only tried
  EXPECT_EQ(state_->settings(), sent);
  EXPECT_EQ(stored(), sent);
}

TEST_F(SettingsCommandsTest, CancelHotkeyChangedWhileRecordingIsSwappedAtOnce) {
  start_with(base_settings());
  // The state and the registered cancel key are set separately here, because putting the state in
  // place does not go through the flow that would start a recording.
  ASSERT_TRUE(fakes::put_recording_state(app_.runtime(), *state_, RecordingState::recording()));
  ASSERT_TRUE(register_cancel_hotkey(hotkeys(), "Escape"));
  AppSettings sent = base_settings();
  sent.cancel_hotkey = "F8";
  ASSERT_TRUE(commands::update_settings(app_, sent, *state_, hotkeys()));
  EXPECT_FALSE(registered("Escape"));
  EXPECT_EQ(tap("F8"), std::vector<std::string>{"cancel_recording"});

  // An empty text releases the held key and registers nothing in its place.
  sent.cancel_hotkey = "";
  ASSERT_TRUE(commands::update_settings(app_, sent, *state_, hotkeys()));
  EXPECT_FALSE(registered("F8"));
}

TEST_F(SettingsCommandsTest, LaunchAtLoginFollowsOnlyAChangeAndItsFailureIsNotAnswered) {
  struct Case {
    bool held, sent;
    std::vector<std::string> calls;
  };
  // Covers the four combinations of old and new value; only the two that differ may reach the
  // autostart entry.
  for (const Case& c : {Case{false, true, {"enable"}}, Case{true, false, {"disable"}},
                        Case{true, true, {}}, Case{false, false, {}}}) {
    World t;
    AppSettings held = base_settings();
    held.launch_at_login = c.held;
    t.start_with(held);
    // Both switches are made to fail, and the update is still expected to succeed and store the
    // new value. The setting can thus say one thing while the entry says another.
    t.app_.autostart().fail_enable("no autostart folder");
    t.app_.autostart().fail_disable("no autostart folder");
    AppSettings sent = held;
    sent.launch_at_login = c.sent;
    EXPECT_TRUE(commands::update_settings(t.app_, sent, *t.state_, t.hotkeys()));
    EXPECT_EQ(t.app_.autostart().calls(), c.calls);
    EXPECT_EQ(t.stored().launch_at_login, c.sent);
  }
}

TEST_F(SettingsCommandsTest, AutostartSwitchesWrapTheEntrysFailure) {
  app_.autostart().fail_enable("read-only folder");
  app_.autostart().fail_disable("busy");
  auto enabled = enable_autostart(app_.autostart());
  auto disabled = disable_autostart(app_.autostart());
  ASSERT_FALSE(enabled);
  ASSERT_FALSE(disabled);
  EXPECT_EQ(enabled.error(), "Failed to enable autostart: read-only folder");
  EXPECT_EQ(disabled.error(), "Failed to disable autostart: busy");
  // Clearing the planned failure lets the same switch succeed, so the error above came from the
  // entry and not from the wrapper.
  app_.autostart().fail_enable(std::nullopt);
  EXPECT_TRUE(enable_autostart(app_.autostart()));
  EXPECT_TRUE(app_.autostart().entry());
}

TEST_F(SettingsCommandsTest, CompleteOnboardingSavesCompletedSettingsThenRegistersTheHotkeys) {
  AppSettings sent = base_settings();
  // Sent as not completed, so the true values below must come from the command itself.
  sent.onboarding_completed = false;
  ASSERT_TRUE(commands::complete_onboarding(app_, sent, *state_, hotkeys()));
  EXPECT_TRUE(state_->settings().onboarding_completed);
  EXPECT_TRUE(stored().onboarding_completed);
  EXPECT_EQ(tap("Ctrl+Shift+Space"), std::vector<std::string>{"toggle_recording"});
  EXPECT_EQ(tap("Ctrl+Alt+P"), (std::vector<std::string>{"ptt_start", "ptt_stop"}));
  EXPECT_FALSE(registered("Escape"));  // registered per recording only
  EXPECT_TRUE(app_.autostart().calls().empty());
}

TEST_F(SettingsCommandsTest, CompleteOnboardingWithAFailedSaveRegistersNothing) {
  AppSettings sent = base_settings();
  Result<void> outcome = [&] {
    // The limit lasts only for this call. The save comes before the hotkeys, so its failure must
    // leave both of them unregistered.
    FileWritesFail full_disk;
    return commands::complete_onboarding(app_, sent, *state_, hotkeys());
  }();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("Failed to write ")) << outcome.error();
  // The state is expected to hold the settings although the file could not be written, as after a
  // failed save in update_settings.
  EXPECT_TRUE(state_->settings().onboarding_completed);
  EXPECT_FALSE(registered("Ctrl+Shift+Space"));
  EXPECT_FALSE(registered("Ctrl+Alt+P"));
}

TEST_F(SettingsCommandsTest, CompleteOnboardingLogsHotkeyFailuresAndAnswersNull) {
  fakes::LogCapture log;
  // Both hotkeys are made to fail in different ways, one taken by another program and one
  // unreadable. Two log lines show that the second is still tried after the first failed, and the
  // page is told of neither.
  hold_elsewhere("Ctrl+Shift+Space");
  AppSettings sent = base_settings();
  sent.ptt_hotkey = "F9+";  // not a shortcut
  EXPECT_TRUE(commands::complete_onboarding(app_, sent, *state_, hotkeys()));
  EXPECT_NE(log.text().find("error onboarding hotkey registration failed: Failed to register "
                            "shortcut: "),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("error onboarding PTT hotkey registration failed: Invalid PTT "
                            "shortcut 'F9+'"),
            std::string::npos)
      << log.text();

  // A second capture starts here, so the errors logged above do not count in the check for
  // silence.
  fakes::LogCapture quiet;
  sent.ptt_hotkey = "";
  // The other program's hold is lifted and any grab of our own released, so that the main hotkey
  // can be registered without an error.
  shortcuts().free_shortcut(*hotkey::parse_shortcut("Ctrl+Shift+Space"));
  (void)shortcuts().unregister_shortcut(*hotkey::parse_shortcut("Ctrl+Shift+Space"));
  EXPECT_TRUE(commands::complete_onboarding(app_, sent, *state_, hotkeys()));
  EXPECT_EQ(quiet.text(), "");  // an empty push-to-talk text is not tried
}

TEST_F(SettingsCommandsTest, SettingsArgumentIsReadAsObjectOrArrayAndNothingElse) {
  AppSettings sent = base_settings();
  sent.language = "fr";
  const json object = sent.serialize();
  // The same settings as a plain list of values without field names, which the command has to read
  // just like the object.
  const json as_array = testing::settings_array(sent);
  for (const json& form : {object, as_array}) {
    World t;
    t.start_with(base_settings());
    Answer answer = t.invoke("update_settings", json{{"settings", form}});
    EXPECT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_EQ(t.stored(), sent);
  }

  start_with(base_settings());
  // The first value is a string that contains valid settings as JSON text. It is refused like null
  // and a number, because strings are not parsed a second time.
  for (const json& refused : {json(object.dump()), json(nullptr), json(3)}) {
    Answer answer = invoke("update_settings", json{{"settings", refused}});
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.value.get<std::string>().starts_with(
        "invalid args `settings` for command `update_settings`: "))
        << answer.value;
  }
  Answer missing = invoke("complete_onboarding", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("`settings`"), std::string::npos);
  // None of the refused calls got as far as saving.
  EXPECT_EQ(stored(), base_settings());
}

TEST_F(SettingsCommandsTest, GetSettingsAnswersTheStoreNotTheSharedState) {
  // Nothing has been saved yet, so the defaults are answered, and the unused key does no harm.
  // Reading them must not create the file, which the check below confirms.
  Answer first = invoke("get_settings", json{{"unused", 1}});
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.value, AppSettings::defaults().serialize());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "settings.json"));

  start_with(base_settings());
  AppSettings newer = base_settings();
  newer.language = "it";
  // Changes the state alone, so that it differs from the file and the answer shows which of the
  // two was read.
  state_->set_settings(newer);
  EXPECT_EQ(invoke("get_settings", json::object()).value, base_settings().serialize());

  // An app built without a data folder has no place for a store, and the reason is passed on to
  // the page unchanged. The call is written out because the invoke helper is tied to this World's
  // own app.
  fakes::FakeApp no_folder;
  no_folder.manage(std::make_shared<AppState>());
  std::optional<Answer> answer;
  shell::InvokeResolver resolver([&](bool ok, std::string text) {
    answer = Answer{ok, json::parse(text)};
  });
  ASSERT_TRUE(invoke_handler(no_folder, {"get_settings", json::object(), "settings", resolver}));
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, no_folder.app_data_dir().error());
}

// The reply's text itself, not only its value: the fields in declaration order, no blanks.
TEST_F(SettingsCommandsTest, GetSettingsAnswersCompactTextInDeclarationOrder) {
  AppSettings stored = base_settings();
  stored.language = "it";
  // Letters outside ASCII and quotes make the comparison cover escaping as well.
  stored.initial_prompt = "Ünïcode \"quoted\"";
  start_with(stored);
  // Kept as raw text, since parsing into json would sort the keys and drop the blanks, the very
  // things under test.
  std::optional<std::string> text;
  shell::InvokeResolver resolver([&](bool ok, std::string reply) {
    EXPECT_TRUE(ok) << reply;
    text = std::move(reply);
  });
  ASSERT_TRUE(invoke_handler(app_, {"get_settings", json::object(), "settings", resolver}));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, *stored.serialize_text());
  EXPECT_TRUE(text->starts_with(R"({"hotkey":"Ctrl+Shift+Space","recording_mode":"toggle",)"))
      << *text;
  EXPECT_TRUE(text->ends_with(R"("onboarding_completed":true})")) << *text;
}

TEST_F(SettingsCommandsTest, ApiKeysAreKeptPerProviderIdAsSent) {
  // A provider without a key answers null, which differs from the empty text that is stored for
  // "OpenAI" below. The two spellings are separate entries, so the empty key does not overwrite
  // the other one.
  EXPECT_EQ(invoke("get_api_key", json{{"providerId", "openai"}}).value, nullptr);
  EXPECT_EQ(invoke("set_api_key", json{{"providerId", "openai"}, {"key", "sk-1"}}).value, nullptr);
  EXPECT_EQ(invoke("set_api_key", json{{"providerId", "OpenAI"}, {"key", ""}}).value, nullptr);
  EXPECT_EQ(invoke("get_api_key", json{{"providerId", "openai"}}).value, "sk-1");
  EXPECT_EQ(invoke("get_api_key", json{{"providerId", "OpenAI"}}).value, "");
  // The key must not appear in the file as readable text.
  EXPECT_EQ(testing::read_text(dir_.path() / "secrets.json").find("sk-1"), std::string::npos);

  // The argument name has to match exactly, so the spelling with an underscore counts as missing.
  Answer snake = invoke("get_api_key", json{{"provider_id", "openai"}});
  EXPECT_FALSE(snake.ok);
  EXPECT_NE(snake.value.get<std::string>().find("`providerId`"), std::string::npos);
  Answer no_key = invoke("set_api_key", json{{"providerId", "openai"}});
  EXPECT_FALSE(no_key.ok);
  EXPECT_NE(no_key.value.get<std::string>().find("`key`"), std::string::npos);
  // The refused call without a key has left the earlier one in place.
  EXPECT_EQ(invoke("get_api_key", json{{"providerId", "openai"}}).value, "sk-1");
}

}  // namespace
}  // namespace larkscrib
