#include "platform/linux/x11_global_shortcuts.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hotkey/shortcut.h"
#include "platform/linux/glib_main_loop.h"
#include "x11_desktop.h"

namespace larkscrib::platform {
namespace {

using namespace std::chrono_literals;
using hotkey::parse_shortcut;
using hotkey::Shortcut;
using testing::OtherClient;
using testing::pump_until;
using testing::xdotool;

struct Seen {
  std::string name;
  ShortcutEvent event;
  bool operator==(const Seen&) const = default;
};

constexpr Seen pressed(const char* name) { return {name, ShortcutEvent::Pressed}; }
constexpr Seen released(const char* name) { return {name, ShortcutEvent::Released}; }

void PrintTo(const Seen& seen, std::ostream* out) {
  *out << seen.name << (seen.event == ShortcutEvent::Pressed ? " pressed" : " released");
}

class X11GlobalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test thread plays the main loop's part for the whole test.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    auto opened = open_x11_global_shortcuts(loop_);
    ASSERT_TRUE(opened.ok()) << opened.error();
    shortcuts_ = std::move(opened).value();
    auto last_key = shortcuts_->register_shortcut(
        *parse_shortcut(testing::kLastKeyShortcut), [this](const Shortcut&, ShortcutEvent event) {
          last_key_pressed_ |= event == ShortcutEvent::Pressed;
        });
    ASSERT_TRUE(last_key.ok()) << last_key.error();
  }

  void TearDown() override {
    shortcuts_.reset();
    g_main_context_release(nullptr);
  }

  Result<void> add(const char* text) {
    return shortcuts_->register_shortcut(*parse_shortcut(text), recorder(text));
  }

  ShortcutHandler recorder(std::string name) {
    return [this, name](const Shortcut&, ShortcutEvent event) {
      seen_.push_back({name, event});
      on_test_thread_ = on_test_thread_ && std::this_thread::get_id() == test_thread_;
    };
  }

  // Presses the test's own last key and waits for it: every key event before it has been
  // handled, so seen_ is complete.
  bool all_keys_handled() {
    last_key_pressed_ = false;
    return xdotool(std::string("key ") + testing::kLastKeyXdotool) &&
           pump_until([&] { return last_key_pressed_; });
  }

  platform::GlibMainLoop loop_;  // the test thread is the main thread
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  std::vector<Seen> seen_;
  std::thread::id test_thread_ = std::this_thread::get_id();
  bool on_test_thread_ = true;
  bool last_key_pressed_ = false;
};

TEST_F(X11GlobalShortcutsTest, PressAndReleaseReachTheHandlerOnTheLoopThread) {
  ASSERT_TRUE(add("Ctrl+Shift+K").ok());

  ASSERT_TRUE(xdotool("key ctrl+shift+k"));

  ASSERT_TRUE(all_keys_handled());
  EXPECT_EQ(seen_, (std::vector{pressed("Ctrl+Shift+K"), released("Ctrl+Shift+K")}));
  EXPECT_TRUE(on_test_thread_);
}

TEST_F(X11GlobalShortcutsTest, ModifiersTellShortcutsOnOneKeyApart) {
  ASSERT_TRUE(add("Ctrl+K").ok());
  ASSERT_TRUE(add("Ctrl+Shift+K").ok());

  ASSERT_TRUE(xdotool("key ctrl+shift+k"));
  ASSERT_TRUE(xdotool("key ctrl+k"));

  ASSERT_TRUE(all_keys_handled());
  EXPECT_EQ(seen_, (std::vector{pressed("Ctrl+Shift+K"), released("Ctrl+Shift+K"),
                                pressed("Ctrl+K"), released("Ctrl+K")}));
}

TEST_F(X11GlobalShortcutsTest, HeldKeyIsOnePressAndOneRelease) {
  ASSERT_TRUE(add("Ctrl+Alt+P").ok());

  ASSERT_TRUE(xdotool("keydown ctrl+alt+p"));
  ASSERT_TRUE(pump_until([&] { return !seen_.empty(); }));
  // Held past the X server's repeat delay, so that its key repeat sends further presses. Only
  // the server's clock makes them (a client cannot), and nothing shows them but the handler
  // that must not see them: the hold paces the test, and whatever it lasts a correct program
  // passes.
  const auto held_until = std::chrono::steady_clock::now() + 1500ms;
  pump_until([&] { return std::chrono::steady_clock::now() >= held_until; });
  ASSERT_TRUE(xdotool("keyup p"));  // the modifiers are still down
  ASSERT_TRUE(xdotool("keyup ctrl+alt"));

  ASSERT_TRUE(all_keys_handled());
  EXPECT_EQ(seen_, (std::vector{pressed("Ctrl+Alt+P"), released("Ctrl+Alt+P")}));
}

TEST_F(X11GlobalShortcutsTest, ShortcutHeldByAnotherClientIsRefusedAndLeftAlone) {
  OtherClient other;
  ASSERT_TRUE(other.grab(XK_j, ControlMask | Mod1Mask));

  const auto refused = add("Ctrl+Alt+J");

  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("Ctrl+Alt+J is already taken by another application (", 0), 0u)
      << refused.error();
  EXPECT_FALSE(shortcuts_->is_registered(*parse_shortcut("Ctrl+Alt+J")));
  // The variants that could be grabbed were released again: a third client gets them all.
  other.ungrab(XK_j, ControlMask | Mod1Mask);
  OtherClient third;
  for (unsigned locks :
       {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
    EXPECT_TRUE(third.grab(XK_j, ControlMask | Mod1Mask | locks)) << "locks " << locks;
  }
}

TEST_F(X11GlobalShortcutsTest, UnregisterGivesTheKeyBack) {
  ASSERT_TRUE(add("Ctrl+Alt+U").ok());

  ASSERT_TRUE(shortcuts_->unregister_shortcut(*parse_shortcut("Ctrl+Alt+U")).ok());

  ASSERT_TRUE(xdotool("key ctrl+alt+u"));
  ASSERT_TRUE(all_keys_handled());
  EXPECT_TRUE(seen_.empty());
  OtherClient other;
  EXPECT_TRUE(other.grab(XK_u, ControlMask | Mod1Mask));
}

TEST_F(X11GlobalShortcutsTest, RegistrationFromAnotherThreadRunsOnTheLoop) {
  std::optional<Result<void>> registered;
  std::atomic<bool> returned = false;
  std::thread worker([&] {
    registered = add("Ctrl+Alt+T");
    returned = true;
  });
  const bool done = pump_until([&] { return returned.load(); });
  worker.join();
  ASSERT_TRUE(done);
  ASSERT_TRUE(registered->ok()) << registered->error();

  ASSERT_TRUE(xdotool("key ctrl+alt+t"));

  ASSERT_TRUE(all_keys_handled());
  EXPECT_EQ(seen_, (std::vector{pressed("Ctrl+Alt+T"), released("Ctrl+Alt+T")}));
}

}  // namespace
}  // namespace larkscrib::platform
