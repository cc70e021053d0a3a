/*
 * Checks that copies of an AppState share one set of items while reads hand out independent
 * values, that settings read during another thread's writes come out whole, and that an exception
 * under a Guarded item's lock ends the process with that item's text.
 */
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <thread>

namespace larkscrib {
namespace {

TEST(AppState, StartsIdleWithDefaultsAndNothingHeld) {
  AppState state;
  EXPECT_EQ(state.recording_state(), RecordingState::idle());
  EXPECT_EQ(state.settings(), AppSettings::defaults());
  EXPECT_EQ(state.active_app_info(), std::nullopt);
  EXPECT_EQ(state.pending_update_version(), std::nullopt);
  EXPECT_FALSE(*state.stop_flag());
}

TEST(AppState, CopiesShareTheItemsButValuesAreCopiedOut) {
  AppState state;
  AppState copy = state;
  copy.set_active_app_info("Editor");
  copy.stop_flag()->store(true);

  std::optional<std::string> taken = state.active_app_info();
  state.set_active_app_info("Terminal");

  EXPECT_EQ(taken, "Editor");
  EXPECT_EQ(copy.active_app_info(), "Terminal");
  EXPECT_TRUE(*state.stop_flag());
  EXPECT_EQ(copy.session(), state.session());
}

TEST(AppState, SettingsReadAcrossThreadsAreNeverAMixture) {
  AppSettings a = AppSettings::defaults();
  AppSettings b = a;
  // The long strings live on the heap and take many bytes to copy, which gives an unguarded read a
  // wide window for catching half of a and half of b.
  b.hotkey = "Ctrl+Alt+" + std::string(200, 'B');
  b.language = "de";
  b.initial_prompt = std::string(1000, 'p');
  b.max_history_entries = a.max_history_entries + 1;
  b.auto_paste = !a.auto_paste;
  AppState state;
  state.set_settings(a);
  std::atomic<bool> done{false};

  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) state.set_settings(i % 2 ? a : b);
    done = true;
  });
  int mixed = 0;
  int reads = 0;
  while (!done) {
    AppSettings seen = state.settings();
    if (seen != a && seen != b) ++mixed;
    ++reads;
  }
  writer.join();

  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
}

struct CopyFails {
  CopyFails() = default;
  CopyFails(CopyFails&&) = default;
  CopyFails& operator=(CopyFails&&) = default;
  // Moving works, so the item can be handed to the Guarded; the copy throws, and that is the
  // exception get() meets.
  CopyFails(const CopyFails&) { throw std::bad_alloc(); }
};

TEST(GuardedDeathTest, AnExceptionInsideTheLockIsFatalWithTheItemsText) {
  Guarded<CopyFails> item(CopyFails(), "settings rwlock poisoned");
  EXPECT_DEATH(item.get(), "settings rwlock poisoned");
}

}  // namespace
}  // namespace larkscrib
