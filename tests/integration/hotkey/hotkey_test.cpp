// The hotkey operations and handlers against the X server, keys pressed by xdotool.
#include "hotkey/hotkey.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "fakes/fake_notifier.h"
#include "fakes/fake_recording_flows.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/x11_global_shortcuts.h"
#include "x11_desktop.h"

namespace larkscrib {
namespace {

using namespace std::chrono_literals;
using Flows = std::vector<std::string>;
using testing::pump_until;
using testing::xdotool;

class HotkeyOnX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_main_context_acquire(nullptr));  // the test thread is the main loop's thread
    auto opened = platform::open_x11_global_shortcuts(loop_);
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto last_key = (*opened)->register_shortcut(
        *hotkey::parse_shortcut(testing::kLastKeyShortcut),
        [this](const hotkey::Shortcut&, platform::ShortcutEvent event) {
          last_key_pressed_ |= event == platform::ShortcutEvent::Pressed;
        });
    ASSERT_TRUE(last_key.ok()) << last_key.error();
    hotkeys_ = std::make_unique<Hotkeys>(
        HotkeyServices{.shortcuts = std::move(opened).value(),
                       .notifier = notifier_,
                       .runtime = app_.runtime(),
                       .actions = log_.actions(),
                       .settings = [] { return AppSettings::defaults(); }});
  }

  void TearDown() override {
    hotkeys_.reset();
    g_main_context_release(nullptr);
  }

  // The flows that the keys pressed so far have run: the test's own last key is pressed and
  // handled after them (so every handler has spawned its flow), and the runtime has then
  // started every flow spawned.
  Flows flows_after_events() {
    last_key_pressed_ = false;
    EXPECT_TRUE(xdotool(std::string("key ") + testing::kLastKeyXdotool));
    EXPECT_TRUE(pump_until([&] { return last_key_pressed_; })) << "the last key never arrived";
    return log_.ran(app_);
  }

  fakes::FakeApp app_;
  platform::GlibMainLoop loop_;  // the test thread is the main thread
  fakes::FakeNotifier notifier_;
  fakes::FakeRecordingFlows log_;
  std::unique_ptr<Hotkeys> hotkeys_;
  bool last_key_pressed_ = false;
};

TEST_F(HotkeyOnX11Test, KeyPressesReachTheHandlers) {
  ASSERT_TRUE(register_hotkey(*hotkeys_, "Ctrl+Shift+Space").ok());
  ASSERT_TRUE(register_cancel_hotkey(*hotkeys_, "Escape").ok());

  ASSERT_TRUE(xdotool("key ctrl+shift+space"));
  ASSERT_TRUE(xdotool("key Escape"));

  EXPECT_EQ(flows_after_events(), (Flows{"toggle_recording", "cancel_recording"}));
}

TEST_F(HotkeyOnX11Test, HeldPushToTalkKeyStartsOnceAndStopsOnce) {
  ASSERT_TRUE(register_ptt_hotkey(*hotkeys_, "Ctrl+Alt+R").ok());

  ASSERT_TRUE(xdotool("keydown ctrl+alt+r"));
  ASSERT_TRUE(pump_until([&] { return !log_.ran(app_).empty(); }));
  EXPECT_TRUE(hotkeys_->ptt_held());
  // Held past the X server's repeat delay, so that its key repeat sends further presses (only
  // the server's clock makes them): a repeat taken for a press would start again before the
  // stop. The hold paces the test; whatever it lasts, a correct program passes.
  const auto held_until = std::chrono::steady_clock::now() + 1500ms;
  pump_until([&] { return std::chrono::steady_clock::now() >= held_until; });
  ASSERT_TRUE(xdotool("keyup ctrl+alt+r"));

  EXPECT_EQ(flows_after_events(), (Flows{"ptt_start", "ptt_stop"}));
  EXPECT_FALSE(hotkeys_->ptt_held());
}

TEST_F(HotkeyOnX11Test, ShortcutGrabbedByAnotherClientIsRefused) {
  testing::OtherClient other;
  ASSERT_TRUE(other.grab(XK_j, ControlMask | Mod1Mask));

  const auto refused = register_hotkey(*hotkeys_, "Ctrl+Alt+J");

  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error().rfind(
          "Failed to register shortcut: Ctrl+Alt+J is already taken by another application (", 0),
      0u)
      << refused.error();
}

TEST_F(HotkeyOnX11Test, ProbeOfARegisteredShortcutFails) {
  ASSERT_TRUE(register_hotkey(*hotkeys_, "Ctrl+Shift+Space").ok());

  const auto probed = probe_shortcut(*hotkeys_, "Ctrl+Shift+Space");

  ASSERT_FALSE(probed.ok());
  EXPECT_EQ(probed.error(), "Failed to register shortcut: Ctrl+Shift+Space is already registered");
}

TEST_F(HotkeyOnX11Test, FailedChangeRestoresTheOldHotkey) {
  ASSERT_TRUE(register_hotkey(*hotkeys_, "Ctrl+Shift+Space").ok());

  const auto changed = change_hotkey(*hotkeys_, "Ctrl+Shift+Space", "Ctrl+Shift+Nope");

  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error(), "Invalid shortcut 'Ctrl+Shift+Nope': unknown key 'Nope'");
  ASSERT_TRUE(xdotool("key ctrl+shift+space"));
  EXPECT_EQ(flows_after_events(), Flows{"toggle_recording"});
}

TEST_F(HotkeyOnX11Test, LockKeysDoNotBreakTheHotkeys) {
  ASSERT_TRUE(register_hotkey(*hotkeys_, "Ctrl+Shift+Space").ok());
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    SCOPED_TRACE(lock);
    log_.clear();
    testing::LockKeyOn on(lock);
    ASSERT_NE(testing::LockKeyOn::locked_modifiers(), 0u);

    ASSERT_TRUE(xdotool("key ctrl+shift+space"));

    EXPECT_EQ(flows_after_events(), Flows{"toggle_recording"});
  }
}

TEST_F(HotkeyOnX11Test, SuspendedHotkeysIgnorePressesButCancelStillActs) {
  ASSERT_TRUE(register_hotkey(*hotkeys_, "Ctrl+Shift+Space").ok());
  ASSERT_TRUE(register_ptt_hotkey(*hotkeys_, "Ctrl+Alt+R").ok());
  ASSERT_TRUE(register_cancel_hotkey(*hotkeys_, "Escape").ok());
  hotkeys_->suspended() = true;

  ASSERT_TRUE(xdotool("key ctrl+shift+space"));
  ASSERT_TRUE(xdotool("key ctrl+alt+r"));
  ASSERT_TRUE(xdotool("key Escape"));

  EXPECT_EQ(flows_after_events(), Flows{"cancel_recording"});
}

}  // namespace
}  // namespace larkscrib
