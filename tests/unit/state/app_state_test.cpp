#include "state/app_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/block_on.h"
#include "runtime/sleep.h"

namespace larkscrib {
namespace {

using namespace std::chrono_literals;
using fakes::block_on;
using fakes::wait_until;

TEST(AppState, StartsIdleWithDefaultsAndNothingHeld) {
  AppState state;
  EXPECT_EQ(state.recording_state(), RecordingState::idle());
  EXPECT_EQ(state.state_machine()->current_state(), RecordingState::idle());
  EXPECT_EQ(state.settings(), AppSettings::defaults());
  EXPECT_EQ(state.active_app_info(), std::nullopt);
  EXPECT_EQ(state.recording_source(), std::nullopt);
  EXPECT_EQ(state.pending_update_version(), std::nullopt);
  EXPECT_FALSE(state.take_stop_signal().has_value());
  EXPECT_FALSE(state.take_recording_task().has_value());
  EXPECT_FALSE(*state.stop_flag());
  EXPECT_FALSE(*state.hotkeys_suspended());
  EXPECT_FALSE(*state.ptt_active());
}

TEST(AppState, CopiesShareTheItemsButValuesAreCopiedOut) {
  AppState state;
  AppState copy = state;
  copy.set_recording_state(RecordingState::error("mic gone"));
  copy.set_recording_source(RecordingSource::PushToTalk);
  copy.set_active_app_info("Editor");
  copy.stop_flag()->store(true);

  RecordingState taken = state.recording_state();
  state.set_recording_state(RecordingState::error("network down"));

  EXPECT_EQ(taken.message(), "mic gone");
  EXPECT_EQ(copy.recording_state().message(), "network down");
  EXPECT_EQ(state.recording_source(), RecordingSource::PushToTalk);
  EXPECT_EQ(state.active_app_info(), "Editor");
  EXPECT_TRUE(*state.stop_flag());
  EXPECT_EQ(copy.state_machine(), state.state_machine());
}

TEST(AppState, SettingsReadAcrossThreadsAreNeverAMixture) {
  AppSettings a = AppSettings::defaults();
  AppSettings b = a;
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

TEST(AppState, StoringAStopSignalDropsTheOldOneAndWakesItsReceiver) {
  Runtime runtime;
  AppState state;
  auto [old_sender, old_receiver] = make_oneshot();
  auto [new_sender, new_receiver] = make_oneshot();
  state.store_stop_signal(std::move(old_sender));

  state.store_stop_signal(std::move(new_sender));

  EXPECT_EQ(block_on(runtime, old_receiver.wait()), false) << "old sender dropped unsent";
  auto taken = state.take_stop_signal();
  ASSERT_TRUE(taken.has_value());
  EXPECT_FALSE(state.take_stop_signal().has_value());
  EXPECT_TRUE(std::move(*taken).send());
  EXPECT_EQ(block_on(runtime, new_receiver.wait()), true);
}

TEST(AppState, AReplacedTaskHandleIsReleasedNotAborted) {
  Runtime runtime;
  AppState state;
  std::atomic<bool> first_ended{false};
  std::atomic<bool> second_ended{false};
  auto sleeper = [](std::atomic<bool>& ended, std::chrono::milliseconds pause) -> Task<> {
    co_await sleep_for(pause);
    ended = true;
  };
  state.store_recording_task(runtime.spawn(sleeper(first_ended, 50ms)));
  state.store_recording_task(runtime.spawn(sleeper(second_ended, 1h)));

  auto taken = state.take_recording_task();
  ASSERT_TRUE(taken.has_value());
  taken->abort();

  ASSERT_TRUE(wait_until([&] { return taken->finished(); }));
  EXPECT_FALSE(second_ended);
  EXPECT_TRUE(wait_until([&] { return first_ended.load(); })) << "the released task was stopped";
  EXPECT_FALSE(state.take_recording_task().has_value());
}

struct CopyFails {
  CopyFails() = default;
  CopyFails(CopyFails&&) = default;
  CopyFails& operator=(CopyFails&&) = default;
  CopyFails(const CopyFails&) { throw std::bad_alloc(); }
};

TEST(GuardedDeathTest, AnExceptionInsideTheLockIsFatalWithTheItemsText) {
  Guarded<CopyFails> item(CopyFails(), "settings rwlock poisoned");
  EXPECT_DEATH(item.get(), "settings rwlock poisoned");
}

}  // namespace
}  // namespace larkscrib
