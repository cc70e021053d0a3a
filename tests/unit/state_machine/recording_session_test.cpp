/*
 * Checks which parts of a recording session belong to the runtime thread, and what becomes of a
 * held value when it is taken or replaced. The fixture owns a runtime and a session; its tests
 * pass callables to on_runtime, which runs them in a coroutine, while state() is read straight
 * from the test thread. Taking a value empties its slot, and storing a new one drops the old.
 * Where asserts are active, a last test shows that calls off the runtime thread end the process.
 */
#include "state/recording_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/assert.h"
#include "fakes/block_on.h"
#include "runtime/sleep.h"

namespace larkscrib {
namespace {

using namespace std::chrono_literals;
using fakes::block_on;
using fakes::wait_until;

// Runs `use` with the session on the runtime thread, where the flows use it.
class RecordingSessionTest : public ::testing::Test {
 protected:
  void on_runtime(std::function<void(RecordingSession&)> use) {
    // The lambda captures nothing and gets `use` as a by-value parameter, because parameters live
    // in the coroutine frame while captures would stay behind in the temporary closure. A failed
    // ASSERT returns from on_runtime only, so the calling test goes on.
    ASSERT_TRUE(block_on(
        runtime_,
        [](RecordingSession& session, std::function<void(RecordingSession&)> use) -> Task<> {
          use(session);
          co_return;
        }(session_, std::move(use))));
  }

  Runtime runtime_;
  // Declared after the runtime, so it is destroyed first, while runtime_ still exists.
  RecordingSession session_;
};

TEST_F(RecordingSessionTest, StartsIdleWithNothingHeld) {
  EXPECT_EQ(session_.state(), RecordingState::idle());
  on_runtime([](RecordingSession& session) {
    EXPECT_EQ(session.source(), std::nullopt);
    EXPECT_EQ(session.generation(), 0u);
    EXPECT_FALSE(session.ptt_start_pending());
    EXPECT_FALSE(session.take_ptt_release_pending());
    EXPECT_FALSE(session.take_stop_signal().has_value());
    EXPECT_FALSE(session.take_recording_task().has_value());
  });
}

// The state is changed on the runtime and read anywhere: another thread sees each transition's
// outcome, whole.
TEST_F(RecordingSessionTest, TransitionsAreSeenFromOtherThreads) {
  on_runtime([](RecordingSession& session) {
    // The session is Idle, so asking for a transition from Recording is refused with nullopt. The
    // next line proves that the refusal changed nothing: had this toggle been applied, the second
    // one would give Transcribing instead of Recording.
    EXPECT_EQ(session.transition_from(RecordingState::Kind::Recording, RecordingEvent::toggle()),
              std::nullopt);
    EXPECT_EQ(session.transition(RecordingEvent::toggle()), RecordingState::recording());
    EXPECT_EQ(session.transition(RecordingEvent::failed("mic gone")),
              RecordingState::error("mic gone"));
  });
  EXPECT_EQ(session_.state(), RecordingState::error("mic gone"));
}

TEST_F(RecordingSessionTest, EachRecordingGetsTheNextNumber) {
  on_runtime([](RecordingSession& session) {
    // The count starts at 0 and the call returns the number after raising it, so the first
    // recording is 1.
    EXPECT_EQ(session.begin_recording(), 1u);
    EXPECT_EQ(session.begin_recording(), 2u);
    EXPECT_EQ(session.generation(), 2u);
  });
}

TEST_F(RecordingSessionTest, AReleasePendingIsTakenOnce) {
  on_runtime([](RecordingSession& session) {
    session.set_ptt_start_pending(true);
    session.set_ptt_release_pending(true);
    EXPECT_TRUE(session.ptt_start_pending());
    EXPECT_TRUE(session.take_ptt_release_pending());
    EXPECT_FALSE(session.take_ptt_release_pending());
  });
}

TEST_F(RecordingSessionTest, StoringAStopSignalDropsTheOldOneAndWakesItsReceiver) {
  auto [old_sender, old_receiver] = make_oneshot();
  auto [new_sender, new_receiver] = make_oneshot();
  // std::function needs a copyable callable. Holding the senders through a shared pointer keeps
  // the lambda copyable while each sender is still moved out of the pair.
  auto senders = std::make_shared<std::pair<OneshotSender, OneshotSender>>(std::move(old_sender),
                                                                           std::move(new_sender));
  on_runtime([senders](RecordingSession& session) {
    session.store_stop_signal(std::move(senders->first));
    session.store_stop_signal(std::move(senders->second));
  });
  // A receiver whose sender is destroyed without sending wakes with false; a sent signal gives
  // true, as the last line of this test expects.
  EXPECT_EQ(block_on(runtime_, old_receiver.wait()), false) << "old sender dropped unsent";

  on_runtime([](RecordingSession& session) {
    auto taken = session.take_stop_signal();
    ASSERT_TRUE(taken.has_value());
    EXPECT_FALSE(session.take_stop_signal().has_value());
    EXPECT_TRUE(std::move(*taken).send());
  });
  EXPECT_EQ(block_on(runtime_, new_receiver.wait()), true);
}

TEST_F(RecordingSessionTest, AReplacedTaskHandleIsReleasedNotAborted) {
  std::atomic<bool> first_ended{false};
  std::atomic<bool> second_ended{false};
  // The flag comes in as a parameter, not a capture, so the coroutine frame holds the reference
  // across the sleep.
  auto sleeper = [](std::atomic<bool>& ended, std::chrono::milliseconds pause) -> Task<> {
    co_await sleep_for(pause);
    ended = true;
  };
  TaskHandle first = runtime_.spawn(sleeper(first_ended, 50ms));
  // An hour is far longer than the test runs, so this task can only finish by being aborted.
  TaskHandle second = runtime_.spawn(sleeper(second_ended, 1h));
  std::optional<TaskHandle> taken;
  on_runtime([&](RecordingSession& session) {
    session.store_recording_task(first);
    session.store_recording_task(second);
    taken = session.take_recording_task();
    EXPECT_FALSE(session.take_recording_task().has_value());
  });
  ASSERT_TRUE(taken.has_value());
  taken->abort();

  // Waiting for the end first makes the next check conclusive: a finished task can no longer set
  // its flag.
  ASSERT_TRUE(wait_until([&] { return taken->finished(); }));
  EXPECT_FALSE(second_ended);
  // Replacing the handle must leave the first task running, so its flag still turns true after the
  // 50 ms pause. Waiting here also lets it write the flag before that local goes out of scope.
  EXPECT_TRUE(wait_until([&] { return first_ended.load(); })) << "the released task was stopped";
}

#if LARKSCRIB_ASSERTS_ACTIVE
// Debug and sanitizer builds end the program when another thread changes or reads the runtime
// thread's part; reading the state stays open to every thread.
TEST(RecordingSessionDeathTest, AChangeOffTheRuntimeThreadIsFatal) {
  const struct {
    const char* name;
    std::function<void(RecordingSession&)> use;
  } cases[] = {
      {"transition", [](RecordingSession& s) { (void)s.transition(RecordingEvent::toggle()); }},
      {"source", [](RecordingSession& s) { s.set_source(RecordingSource::Toggle); }},
      {"generation", [](RecordingSession& s) { (void)s.begin_recording(); }},
      {"stop signal", [](RecordingSession& s) { (void)s.take_stop_signal(); }},
      {"ptt", [](RecordingSession& s) { s.set_ptt_release_pending(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSession session;
    // The statement runs in a child process, so the call that dies there leaves this process and
    // its session untouched. That is why the state can still be read below and is Idle.
    EXPECT_DEATH(c.use(session), "the recording session was used off the runtime thread");
    EXPECT_EQ(session.state(), RecordingState::idle());
  }
}
#endif

}  // namespace
}  // namespace larkscrib
