// Global shortcuts over RegisterHotKey, driven by keys that SendInput puts into the desktop's
// input queue, as a keyboard would. The test thread is the main thread and serves its messages.
#include <gtest/gtest.h>

#include "platform/windows/win32_global_shortcuts.h"
// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hotkey/shortcut.h"
#include "platform/windows/win32_main_loop.h"

namespace larkscrib::platform {
namespace {

using namespace std::chrono_literals;
using hotkey::parse_shortcut;
using hotkey::Shortcut;

struct Seen {
  std::string shortcut;
  ShortcutEvent event;
  bool on_main_thread;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << seen.shortcut << (seen.event == ShortcutEvent::Pressed ? " pressed" : " released")
             << (seen.on_main_thread ? "" : " off the main thread");
}

void send_key(WORD virtual_key, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  ASSERT_EQ(::SendInput(1, &input, sizeof(input)), 1u);
}

class Win32GlobalShortcuts : public ::testing::Test {
 protected:
  Win32GlobalShortcuts() {
    const auto marker =
        shortcuts_->register_shortcut(kMarker, [this](const Shortcut&, ShortcutEvent event) {
          ++(event == ShortcutEvent::Pressed ? marker_presses_ : marker_releases_);
        });
    EXPECT_TRUE(marker.ok()) << marker.error();
  }
  ~Win32GlobalShortcuts() override {
    for (WORD key : pressed_) send_key(key, false);
  }

  // Dispatches the thread's messages as they come until `done` holds. The minute is only a
  // bound for a broken build: under load Wine takes seconds.
  template <class Pred>
  bool serve_until(Pred done) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      ::MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  }

  bool serve_until_seen(std::size_t count) {
    return serve_until([&] { return seen_.size() >= count; });
  }

  // Returns once every key sent before has been handled: the marker shortcut is pressed and
  // let go, and its press comes after the hotkeys of all earlier keys (the system queues them
  // in input order), its release from a poll of the held keys that began after them.
  void settle() {
    const int presses = marker_presses_ + 1;
    const int releases = marker_releases_ + 1;
    press(kMarkerKey);
    release(kMarkerKey);
    ASSERT_TRUE(
        serve_until([&] { return marker_presses_ == presses && marker_releases_ == releases; }));
  }

  void press(WORD key) {
    send_key(key, true);
    pressed_.push_back(key);
  }
  void release(WORD key) {
    send_key(key, false);
    std::erase(pressed_, key);
  }

  ShortcutHandler recorder() {
    return [this](const Shortcut& shortcut, ShortcutEvent event) {
      seen_.push_back({hotkey::to_string(shortcut), event, loop_.on_main_thread()});
    };
  }

  const Shortcut kMarker = *parse_shortcut("F20");
  static constexpr WORD kMarkerKey = VK_F20;
  win32::Win32MainLoop loop_;
  std::unique_ptr<GlobalShortcuts> shortcuts_ = win32::make_win32_global_shortcuts(loop_);
  std::vector<Seen> seen_;
  std::vector<WORD> pressed_;
  int marker_presses_ = 0;
  int marker_releases_ = 0;
};

// The modifiers first, then the key, as a hand presses them; the codes are the system's own.
struct Combination {
  const char* text;
  std::vector<WORD> modifiers;
  WORD key;
};

TEST_F(Win32GlobalShortcuts, OnePressAndOneReleasePerHoldOfTheKey) {
  const std::vector<Combination> combinations{
      {"Ctrl+Shift+Space", {0x11, 0x10}, 0x20},
      {"Alt+F13", {0x12}, 0x7C},
      {"Ctrl+Comma", {0x11}, 0xBC},
      {"Escape", {}, 0x1B},
  };
  for (const auto& combination : combinations) {
    SCOPED_TRACE(combination.text);
    seen_.clear();
    const Shortcut shortcut = *parse_shortcut(combination.text);
    ASSERT_TRUE(shortcuts_->register_shortcut(shortcut, recorder()).ok());

    for (WORD modifier : combination.modifiers) press(modifier);
    press(combination.key);
    ASSERT_TRUE(serve_until_seen(1));
    // The key repeats while held; the modifiers go up before it.
    press(combination.key);
    press(combination.key);
    for (WORD modifier : combination.modifiers) release(modifier);
    settle();
    EXPECT_EQ(seen_, (std::vector<Seen>{{combination.text, ShortcutEvent::Pressed, true}}));

    release(combination.key);
    ASSERT_TRUE(serve_until_seen(2));
    settle();
    EXPECT_EQ(seen_, (std::vector<Seen>{{combination.text, ShortcutEvent::Pressed, true},
                                        {combination.text, ShortcutEvent::Released, true}}));
    ASSERT_TRUE(shortcuts_->unregister_shortcut(shortcut).ok());
  }
}

TEST_F(Win32GlobalShortcuts, OtherModifiersOrAnUnregisteredShortcutFireNothing) {
  const Shortcut shortcut = *parse_shortcut("Ctrl+Alt+F11");
  ASSERT_TRUE(shortcuts_->register_shortcut(shortcut, recorder()).ok());
  press(0x11);  // Ctrl+F11 without Alt
  press(0x7A);
  release(0x7A);
  release(0x11);
  settle();
  EXPECT_TRUE(seen_.empty());

  ASSERT_TRUE(shortcuts_->unregister_shortcut(shortcut).ok());
  press(0x11);
  press(0x12);
  press(0x7A);
  release(0x7A);
  release(0x12);
  release(0x11);
  settle();
  EXPECT_TRUE(seen_.empty()) << "released shortcut still fired";
}

TEST_F(Win32GlobalShortcuts, CombinationHeldByAnotherProgramIsRefusedUntilItLetsGo) {
  // A thread of its own stands for the other program: the system lets one holder have it.
  std::promise<bool> held;
  std::promise<void> let_go;
  std::thread other([&] {
    held.set_value(::RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT, VK_F9) != 0);
    let_go.get_future().wait();
    ::UnregisterHotKey(nullptr, 1);
  });
  ASSERT_TRUE(held.get_future().get());
  const Shortcut shortcut = *parse_shortcut("Ctrl+Alt+F9");

  const auto refused = shortcuts_->register_shortcut(shortcut, recorder());

  let_go.set_value();
  other.join();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Ctrl+Alt+F9 is already taken by another application");
  EXPECT_FALSE(shortcuts_->is_registered(shortcut));
  EXPECT_TRUE(shortcuts_->register_shortcut(shortcut, recorder()).ok());
}

TEST_F(Win32GlobalShortcuts, RegistrationFromAnotherThreadTakesEffectOnTheMainThread) {
  const Shortcut shortcut = *parse_shortcut("Ctrl+Shift+F12");
  auto registered = std::async(
      std::launch::async, [&] { return shortcuts_->register_shortcut(shortcut, recorder()).ok(); });
  ASSERT_TRUE(serve_until([&] { return registered.wait_for(0s) == std::future_status::ready; }));
  ASSERT_TRUE(registered.get());

  press(0x11);
  press(0x10);
  press(0x7B);
  ASSERT_TRUE(serve_until_seen(1));
  EXPECT_EQ(seen_.front(), (Seen{"Ctrl+Shift+F12", ShortcutEvent::Pressed, true}));
}

}  // namespace
}  // namespace larkscrib::platform
