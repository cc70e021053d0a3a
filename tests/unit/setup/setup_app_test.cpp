/*
 * Runs the application's start-up against fake windows, tray, shortcuts, autostart entry and
 * notifier, then checks what it leaves behind. The fixture registers the shared state, the
 * recording actions and the hotkeys before setup_app runs, and a test that needs stored settings
 * writes them first as well. The onboarding flag in those settings picks the path: the welcome
 * window opens, or the hotkeys are registered. A hotkey or autostart failure is tolerated, while a
 * failing tray or onboarding window ends start-up with its error.
 */
#include "startup/setup_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_config/app_config.h"
#include "audio/recorder.h"
#include "fakes/block_on.h"
#include "fakes/fake_app.h"
#include "fakes/fake_hotkeys.h"
#include "fakes/fake_recording_flows.h"
#include "fakes/log_capture.h"
#include "fakes/scoped_env.h"
#include "fakes/store_files.h"
#include "fakes/temp_folder.h"
#include "hotkey/hotkey.h"
#include "settings/settings_store.h"
#include "state/app_state.h"
#include "tray/tray.h"

namespace larkscrib {
namespace {

using Calls = std::vector<std::string>;

using testing::ScopedEnv;

// The push-to-talk default is empty, so a shortcut is filled in here to give the tests a second
// one to look for. Passing an empty text turns it off again.
AppSettings completed(std::string ptt = "Ctrl+Alt+P") {
  AppSettings settings = AppSettings::defaults();
  settings.onboarding_completed = true;
  settings.ptt_hotkey = std::move(ptt);
  return settings;
}

class SetupAppTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so it can use fake_ although that is declared last.
  // state_ is shared with the application, which lets a test read what start-up put there.
  SetupAppTest() {
    app_.manage(state_);
    app_.manage(std::make_shared<RecordingActions>(flows_.actions()));
    app_.manage(fake_.hotkeys);
  }

  // Call this before setup_app, which reads the file during start-up.
  void store(const AppSettings& settings) {
    // Written past this application's open store, as an earlier run left it.
    testing::write_text(dir_.path() / "settings.json",
                        nlohmann::json{{"app_settings", settings.serialize()}}.dump());
  }

  // The parse result is dereferenced unchecked, so text must be a valid shortcut; an invalid one
  // such as "Ctrl+" cannot be asked about here.
  bool registered(const std::string& text) {
    return fake_.shortcuts.is_registered(*hotkey::parse_shortcut(text));
  }

  testing::TempFolder dir_;
  // A private folder of the test's own, where start-up removes a leftover recording: another
  // test's recording in the desktop's folder is not touched, and nothing is left behind.
  testing::TempFolder runtime_;
#ifdef _WIN32
  ScopedEnv runtime_dir_{"TMP", runtime_.path().string()};  // the temporary folder's first source
#else
  ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", runtime_.path().string()};
#endif
  // The order of these members matters: the initializer of fake_ uses app_ and flows_, and its
  // callback reads state_. Destruction runs in reverse, so fake_ goes first.
  fakes::FakeRecordingFlows flows_;
  fakes::FakeApp app_{dir_.path()};
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  // Settings are fetched through a callback at the time of use, so the hotkeys see what start-up
  // has loaded and not a copy from before it.
  fakes::FakeHotkeys fake_ = fakes::make_fake_hotkeys(app_, app_.notifier(), flows_.actions(),
                                                      [this] { return state_->settings(); });
};

TEST_F(SetupAppTest, FirstRunOpensOnlyTheOnboardingWindowAndRegistersNoHotkey) {
  // The size decides the expected window position: (2560 - 520) / 2 = 1020 and (1440 - 600) / 2 =
  // 420, which centres the window. The scale of 1.0 leaves the numbers unconverted.
  app_.set_primary_monitor(std::optional<shell::Monitor>(shell::Monitor{2560, 1440, 1.0}));
  fakes::LogCapture log;
  ASSERT_TRUE(setup_app(app_));

  auto windows = app_.windows();
  ASSERT_EQ(windows.size(), 1u);
  const shell::WindowOptions& window = windows.at("onboarding").options;
  EXPECT_EQ(window.url, "index.html#onboarding");
  EXPECT_EQ(window.title, "Welcome to LarkScrib");
  EXPECT_EQ(window.width, 520);
  EXPECT_EQ(window.height, 600);
  EXPECT_FALSE(window.resizable);
  ASSERT_TRUE(window.position.has_value());
  EXPECT_EQ(window.position->x, 1020);
  EXPECT_EQ(window.position->y, 420);
  EXPECT_TRUE(window.decorated && window.visible && window.focused && !window.skip_taskbar);

  EXPECT_FALSE(registered(AppSettings::defaults().hotkey));
  EXPECT_FALSE(registered(AppSettings::defaults().cancel_hotkey));
  EXPECT_EQ(state_->settings(), AppSettings::defaults());
  // Start-up with defaults must not create the file; only a save does.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "settings.json"));
  // Published before anything else: the tray shows Idle and pages hear it.
  EXPECT_TRUE(app_.fake_tray().has(kMainTray));
  EXPECT_TRUE(state_->recording_state().is(RecordingState::Kind::Idle));
  auto published = app_.events_named("recording-state-changed");
  ASSERT_EQ(published.size(), 1u);
  // The expected payload includes the quotes, so it is the state as JSON text and not the bare
  // word.
  EXPECT_EQ(published[0].payload, "\"idle\"");

  const std::string expected_lines[] = {
      "debug notification permission: platform default",
      "debug settings stored at: " + dir_.path().string() + "/settings.json",
      "debug loaded: language=en, auto_paste=false, hotkey=Ctrl+Shift+Space, backend=" +
          load_app_config().backend.url,
  };
  // Each search starts at the previous hit, so the lines must appear in this order, and the added
  // newline rules out a longer line. After a miss the position is npos, from which the later
  // searches fail too.
  std::size_t at = 0;
  for (const std::string& line : expected_lines) {
    at = log.text().find(line + "\n", at);
    EXPECT_NE(at, std::string::npos) << line << "\nin:\n" << log.text();
  }
}

TEST_F(SetupAppTest, CompletedOnboardingRegistersTheHotkeysAndOpensNoWindow) {
  store(completed());
  ASSERT_TRUE(setup_app(app_));
  EXPECT_TRUE(app_.windows().empty());
  EXPECT_TRUE(registered("Ctrl+Shift+Space"));
  EXPECT_TRUE(registered("Ctrl+Alt+P"));
  EXPECT_FALSE(registered("Escape"));  // only while recording
  EXPECT_EQ(state_->settings(), completed());
}

TEST_F(SetupAppTest, SpawnsTheStartUpUpdateCheck) {
  store(completed());
  fakes::LogCapture log;
  // With no delay the check runs at once; this app has no updater plug-in to ask.
  ASSERT_TRUE(setup_app(app_, std::chrono::milliseconds(0)));
  EXPECT_TRUE(registered("Ctrl+Shift+Space"));
  // The check does not run within setup_app itself, so its log line may arrive after the call has
  // returned and has to be waited for.
  fakes::wait_until([&] {
    return log.text().find("error updater init failed: the updater plug-in is not set up") !=
           std::string::npos;
  });
}

TEST_F(SetupAppTest, EmptyPushToTalkIsNotTried) {
  store(completed(""));
  fakes::LogCapture log;
  ASSERT_TRUE(setup_app(app_));
  EXPECT_TRUE(registered("Ctrl+Shift+Space"));
  // An attempt to register the empty text would be logged as an error, so the log must not contain
  // that word at all.
  EXPECT_EQ(log.text().find("error"), std::string::npos) << log.text();
}

TEST_F(SetupAppTest, TakenMainHotkeyIsLoggedAndPushToTalkStillRegistered) {
  store(completed());
  // The shortcut has to be taken before start-up tries to register it.
  fake_.shortcuts.hold_elsewhere(*hotkey::parse_shortcut("Ctrl+Shift+Space"));
  fakes::LogCapture log;
  ASSERT_TRUE(setup_app(app_));
  EXPECT_NE(log.text().find("error Failed to register global hotkey 'Ctrl+Shift+Space': Failed "
                            "to register shortcut: "),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(registered("Ctrl+Alt+P"));
}

// The tray says Ready either way: a shortcut that does not work must not be a log line only.
TEST_F(SetupAppTest, HotkeysThatCannotBeRegisteredAreNotifiedEachOnce) {
  // The two hotkeys fail for different reasons: the main one is valid but taken, the other names a
  // key that does not exist. Comparing the whole list fixes the order of the notifications and
  // rules out repeats.
  store(completed("Ctrl+Nope"));
  fake_.shortcuts.hold_elsewhere(*hotkey::parse_shortcut("Ctrl+Shift+Space"));
  ASSERT_TRUE(setup_app(app_));
  const std::vector<fakes::FakeNotifier::Shown> expected = {
      {"LarkScrib — Error",
       "Failed to register shortcut: Ctrl+Shift+Space is already taken by another application"},
      {"LarkScrib — Error", "Invalid PTT shortcut 'Ctrl+Nope': unknown key 'Nope'"}};
  EXPECT_EQ(app_.notifier().shown, expected);
}

TEST_F(SetupAppTest, InvalidPushToTalkIsLogged) {
  // A modifier without a key does not parse. The main hotkey must be registered all the same.
  store(completed("Ctrl+"));
  fakes::LogCapture log;
  ASSERT_TRUE(setup_app(app_));
  EXPECT_NE(log.text().find("error Failed to register PTT hotkey 'Ctrl+': Invalid PTT shortcut"),
            std::string::npos)
      << log.text();
  EXPECT_TRUE(registered("Ctrl+Shift+Space"));
}

TEST_F(SetupAppTest, LaunchAtLoginEntryIsAlignedWithTheSetting) {
  struct Case {
    bool wanted;
    std::optional<bool> entry;  // none: its state cannot be read
    Calls calls;
  };
  // The entry is read first and switched only when it differs from the setting. If it cannot be
  // read, a wanted entry is enabled anyway, while an unwanted one is left alone.
  const Case cases[] = {
      {true, false, {"is_enabled", "enable"}},
      {false, true, {"is_enabled", "disable"}},
      {true, true, {"is_enabled"}},
      {false, false, {"is_enabled"}},
      {true, std::nullopt, {"is_enabled", "enable"}},
      {false, std::nullopt, {"is_enabled"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.calls) + (c.wanted ? " wanted" : " unwanted"));
    testing::TempFolder dir;
    // A new application for each row keeps the recorded autostart calls of one row out of the
    // next.
    fakes::FakeApp app(dir.path());
    app.manage(std::make_shared<AppState>());
    app.manage(fakes::make_fake_hotkeys(app, app.notifier(), {}).hotkeys);
    AppSettings settings = completed();
    settings.launch_at_login = c.wanted;
    testing::write_text(dir.path() / "settings.json",
                        nlohmann::json{{"app_settings", settings.serialize()}}.dump());
    if (c.entry) {
      app.autostart().set_entry(*c.entry);
    } else {
      app.autostart().fail_is_enabled("unreadable");
    }
    ASSERT_TRUE(setup_app(app));
    EXPECT_EQ(app.autostart().calls(), c.calls);
  }
  // A failing switch does not stop start-up.
  AppSettings wanted = completed();
  wanted.launch_at_login = true;
  store(wanted);
  app_.autostart().fail_enable("read-only");
  EXPECT_TRUE(setup_app(app_));
  EXPECT_TRUE(registered("Ctrl+Shift+Space"));
}

TEST_F(SetupAppTest, UnreadableStoreGivesTheDefaultsAndTheOnboardingWindow) {
  // Without a data folder the store cannot be opened. The log then names no storage place, yet the
  // line with the loaded values, here the defaults, is still written.
  fakes::FakeApp no_folder;
  no_folder.manage(std::make_shared<AppState>());
  fakes::LogCapture log;
  ASSERT_TRUE(setup_app(no_folder));
  EXPECT_TRUE(no_folder.windows().contains("onboarding"));
  EXPECT_EQ(log.text().find("settings stored at"), std::string::npos);
  EXPECT_NE(log.text().find("debug loaded: "), std::string::npos);

  // A stored record that does not read as settings counts as none.
  testing::write_text(dir_.path() / "settings.json",
                      R"({"app_settings": {"hotkey": "F9", "max_history_entries": "12"}})");
  ASSERT_TRUE(setup_app(app_));
  EXPECT_TRUE(app_.windows().contains("onboarding"));
  EXPECT_FALSE(registered("F9"));
}

TEST_F(SetupAppTest, TrayOrOnboardingWindowFailureStopsStartUp) {
  // The tray is built before the window, so its failure leaves no window behind. In the second
  // half the window fails, and the tray already exists by then.
  app_.fake_tray().fail_builds("no notification area");
  auto outcome = setup_app(app_);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "no notification area");
  EXPECT_TRUE(app_.windows().empty());

  fakes::FakeApp other(dir_.path() / "other");
  other.manage(std::make_shared<AppState>());
  other.fail_window_builds("no display");
  outcome = setup_app(other);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "no display");
  EXPECT_TRUE(other.fake_tray().has(kMainTray));
}

TEST_F(SetupAppTest, LeftoverRecordingFileIsRemoved) {
  const auto leftover = recording_file_path();
  ASSERT_TRUE(leftover);
  // Checked before anything is written, so that a path outside the private folder ends the test
  // instead of touching a real recording.
  ASSERT_TRUE(leftover->string().starts_with(runtime_.path().string())) << *leftover;
  testing::write_text(*leftover, "RIFF");
  store(completed());
  ASSERT_TRUE(setup_app(app_));
  EXPECT_FALSE(std::filesystem::exists(*leftover));
}

}  // namespace
}  // namespace larkscrib
