// Shortcuts that cannot be registered are told to the user once per failure and kept for the
// settings page; a capture on a page releases the main and push-to-talk shortcuts and takes them
// back when it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/settings_commands.h"
#include "fakes/fake_app.h"
#include "fakes/fake_hotkeys.h"
#include "fakes/fake_recording_flows.h"
#include "hotkey/hotkey.h"
#include "state/app_state.h"

namespace larkscrib {
namespace {

using hotkey::parse_shortcut;
using ::testing::ElementsAre;
using Shown = fakes::FakeNotifier::Shown;
using Flows = std::vector<std::string>;

constexpr const char* kErrorTitle = "LarkScrib — Error";

class HotkeyFailures : public ::testing::Test {
 protected:
  HotkeyFailures() {
    AppSettings settings = AppSettings::defaults();
    settings.hotkey = "Ctrl+Shift+Space";
    settings.ptt_hotkey = "Ctrl+Alt+P";
    settings.cancel_hotkey = "Escape";
    settings.onboarding_completed = true;
    state_.set_settings(settings);
  }

  fakes::FakeGlobalShortcuts& shortcuts() { return fake_.shortcuts; }
  Hotkeys& hotkeys() { return *fake_.hotkeys; }
  void hold_elsewhere(const char* text) { shortcuts().hold_elsewhere(*parse_shortcut(text)); }
  void free(const char* text) { shortcuts().free_shortcut(*parse_shortcut(text)); }
  bool grabbed(const char* text) { return shortcuts().grabbed(*parse_shortcut(text)); }
  const std::vector<Shown>& shown() { return notifier_.shown; }

  Flows tap(const char* text) {
    flows_.clear();
    shortcuts().press(*parse_shortcut(text));
    shortcuts().release(*parse_shortcut(text));
    return flows_.ran(app_);
  }

  fakes::FakeNotifier notifier_;
  fakes::FakeRecordingFlows flows_;
  fakes::FakeApp app_;
  AppState state_;
  fakes::FakeHotkeys fake_ = fakes::make_fake_hotkeys(app_, notifier_, flows_.actions(),
                                                      [this] { return state_.settings(); });
};

using Register = Result<void> (*)(Hotkeys&, const std::string&);

struct Role {
  const char* name;
  Register register_fn;
  HotkeyRole role;
  const char* refused;
};

const Role kRoles[] = {
    {"main", register_hotkey, HotkeyRole::Main, "Failed to register shortcut: "},
    {"push-to-talk", register_ptt_hotkey, HotkeyRole::PushToTalk,
     "Failed to register PTT shortcut: "},
    {"cancel", register_cancel_hotkey, HotkeyRole::Cancel, "Failed to register cancel shortcut: "},
};

TEST_F(HotkeyFailures, EachFailureIsNotifiedOnceWithItsOwnMessageAndKeptUntilItRegisters) {
  for (const Role& r : kRoles) {
    SCOPED_TRACE(r.name);
    notifier_.shown.clear();
    const std::string taken =
        std::string(r.refused) + "Ctrl+Alt+K is already taken by another application";
    hold_elsewhere("Ctrl+Alt+K");

    // Tried again and again (every save of the page, every recording's cancel key): told once.
    for (int attempt = 0; attempt < 3; ++attempt) {
      ASSERT_FALSE(r.register_fn(hotkeys(), "Ctrl+Alt+K").ok());
    }
    EXPECT_THAT(shown(), ElementsAre(Shown{kErrorTitle, taken}));
    EXPECT_EQ(hotkey_failure(hotkeys(), r.role, "Ctrl+Alt+K"), taken);
    EXPECT_EQ(hotkey_failure(hotkeys(), r.role, "Ctrl+Alt+J"), std::nullopt) << "another shortcut";

    // Another cause is another failure.
    const auto invalid = r.register_fn(hotkeys(), "Ctrl+Nope");
    ASSERT_FALSE(invalid.ok());
    EXPECT_THAT(shown(),
                ElementsAre(Shown{kErrorTitle, taken}, Shown{kErrorTitle, invalid.error()}));

    // Registered at last: forgotten, so that a later failure is news again.
    free("Ctrl+Alt+K");
    ASSERT_TRUE(r.register_fn(hotkeys(), "Ctrl+Alt+K").ok());
    EXPECT_EQ(hotkey_failure(hotkeys(), r.role, "Ctrl+Alt+K"), std::nullopt);
    unregister_shortcut(hotkeys(), "Ctrl+Alt+K");
    hold_elsewhere("Ctrl+Alt+K");
    ASSERT_FALSE(r.register_fn(hotkeys(), "Ctrl+Alt+K").ok());
    EXPECT_EQ(shown().size(), 3u);
    EXPECT_EQ(shown().back(), (Shown{kErrorTitle, taken}));
    free("Ctrl+Alt+K");
  }
}

TEST_F(HotkeyFailures, TheSameShortcutFailingForAnotherRoleIsItsOwnFailure) {
  hold_elsewhere("Ctrl+Alt+K");
  ASSERT_FALSE(register_hotkey(hotkeys(), "Ctrl+Alt+K").ok());
  ASSERT_FALSE(register_ptt_hotkey(hotkeys(), "Ctrl+Alt+K").ok());
  EXPECT_EQ(shown().size(), 2u);
  free("Ctrl+Alt+K");
  ASSERT_TRUE(register_hotkey(hotkeys(), "Ctrl+Alt+K").ok());
  EXPECT_EQ(hotkey_failure(hotkeys(), HotkeyRole::Main, "Ctrl+Alt+K"), std::nullopt);
  EXPECT_NE(hotkey_failure(hotkeys(), HotkeyRole::PushToTalk, "Ctrl+Alt+K"), std::nullopt);
}

// The old shortcut that a failed change registers again may fail too: the user is told, since
// the shortcut in force then does not work.
TEST_F(HotkeyFailures, AChangeThatLosesTheOldShortcutTellsOfBoth) {
  ASSERT_TRUE(register_hotkey(hotkeys(), "Ctrl+Shift+Space").ok());
  hold_elsewhere("Alt+F9");
  shortcuts().take_on_release(*parse_shortcut("Ctrl+Shift+Space"));
  ASSERT_FALSE(change_hotkey(hotkeys(), "Ctrl+Shift+Space", "Alt+F9").ok());
  EXPECT_THAT(shown(),
              ElementsAre(Shown{kErrorTitle,
                                "Failed to register shortcut: Alt+F9 is already taken by another "
                                "application"},
                          Shown{kErrorTitle,
                                "Failed to register shortcut: Ctrl+Shift+Space is already taken by "
                                "another application"}));
  EXPECT_NE(hotkey_failure(hotkeys(), HotkeyRole::Main, "Ctrl+Shift+Space"), std::nullopt);
}

// What the settings page asks: the failures of the shortcuts in force, under their settings keys.
TEST_F(HotkeyFailures, ThePageLearnsWhichShortcutsInForceDoNotWork) {
  EXPECT_EQ(commands::get_hotkey_failures(hotkeys(), state_), nlohmann::json::object());

  hold_elsewhere("Ctrl+Shift+Space");
  hold_elsewhere("Escape");
  ASSERT_FALSE(register_hotkey(hotkeys(), "Ctrl+Shift+Space").ok());
  ASSERT_TRUE(register_ptt_hotkey(hotkeys(), "Ctrl+Alt+P").ok());
  ASSERT_FALSE(register_cancel_hotkey(hotkeys(), "Escape").ok());
  EXPECT_EQ(
      commands::get_hotkey_failures(hotkeys(), state_),
      (nlohmann::json{{"hotkey",
                       "Failed to register shortcut: Ctrl+Shift+Space is already taken by another "
                       "application"},
                      {"cancel_hotkey",
                       "Failed to register cancel shortcut: Escape is already taken by another "
                       "application"}}));

  // A failure of a shortcut no longer in force is not the page's concern.
  AppSettings changed = state_.settings();
  changed.hotkey = "Alt+F9";
  state_.set_settings(changed);
  EXPECT_FALSE(commands::get_hotkey_failures(hotkeys(), state_).contains("hotkey"));
}

TEST_F(HotkeyFailures, ACaptureReleasesTheMainAndPushToTalkShortcutsUntilItEnds) {
  ASSERT_TRUE(register_hotkey(hotkeys(), "Ctrl+Shift+Space").ok());
  ASSERT_TRUE(register_ptt_hotkey(hotkeys(), "Ctrl+Alt+P").ok());
  ASSERT_TRUE(register_cancel_hotkey(hotkeys(), "Escape").ok());  // as while recording

  suspend_global_hotkeys(hotkeys());
  EXPECT_TRUE(hotkeys().suspended().load());
  // The keys reach the page instead of the program.
  EXPECT_FALSE(grabbed("Ctrl+Shift+Space"));
  EXPECT_FALSE(grabbed("Ctrl+Alt+P"));
  EXPECT_TRUE(grabbed("Escape"));
  suspend_global_hotkeys(hotkeys());  // a second click within the capture

  resume_global_hotkeys(hotkeys());
  EXPECT_FALSE(hotkeys().suspended().load());
  EXPECT_EQ(tap("Ctrl+Shift+Space"), Flows{"toggle_recording"});
  EXPECT_EQ(tap("Ctrl+Alt+P"), (Flows{"ptt_start", "ptt_stop"}));
  EXPECT_EQ(tap("Escape"), Flows{"cancel_recording"});
  EXPECT_TRUE(shown().empty());

  resume_global_hotkeys(hotkeys());  // a resume with nothing released registers nothing
  EXPECT_TRUE(shown().empty());
}

TEST_F(HotkeyFailures, AResumeRegistersOnlyWhatItsSuspensionReleased) {
  // Onboarding's fields capture before any hotkey is registered: none may appear after them.
  suspend_global_hotkeys(hotkeys());
  resume_global_hotkeys(hotkeys());
  EXPECT_FALSE(grabbed("Ctrl+Shift+Space"));
  EXPECT_FALSE(grabbed("Ctrl+Alt+P"));

  // A save during the capture registered the new main shortcut: the resume leaves it, and
  // takes back the push-to-talk shortcut, which nothing else did.
  ASSERT_TRUE(register_hotkey(hotkeys(), "Ctrl+Shift+Space").ok());
  ASSERT_TRUE(register_ptt_hotkey(hotkeys(), "Ctrl+Alt+P").ok());
  suspend_global_hotkeys(hotkeys());
  ASSERT_TRUE(change_hotkey(hotkeys(), "Ctrl+Shift+Space", "Alt+F9").ok());
  AppSettings changed = state_.settings();
  changed.hotkey = "Alt+F9";
  state_.set_settings(changed);
  resume_global_hotkeys(hotkeys());
  EXPECT_FALSE(grabbed("Ctrl+Shift+Space"));
  EXPECT_EQ(tap("Alt+F9"), Flows{"toggle_recording"});
  EXPECT_EQ(tap("Ctrl+Alt+P"), (Flows{"ptt_start", "ptt_stop"}));
  EXPECT_TRUE(shown().empty());
}

TEST_F(HotkeyFailures, AShortcutTakenDuringTheCaptureIsToldWhenItEnds) {
  ASSERT_TRUE(register_hotkey(hotkeys(), "Ctrl+Shift+Space").ok());
  shortcuts().take_on_release(*parse_shortcut("Ctrl+Shift+Space"));
  suspend_global_hotkeys(hotkeys());
  resume_global_hotkeys(hotkeys());
  EXPECT_THAT(shown(), ElementsAre(Shown{kErrorTitle,
                                         "Failed to register shortcut: Ctrl+Shift+Space is already "
                                         "taken by another application"}));
  EXPECT_TRUE(commands::get_hotkey_failures(hotkeys(), state_).contains("hotkey"));
}

}  // namespace
}  // namespace larkscrib
