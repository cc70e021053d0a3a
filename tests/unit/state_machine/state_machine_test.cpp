/*
 * Checks the recording state machine as a transition table, under concurrent events, in its text
 * forms and when memory runs out while its lock is held. Table rows start from a fresh machine
 * that drive_to brings to the starting state with ordinary events. The global operator new is
 * replaced for the whole test program so that one chosen allocation can fail. The death tests arm
 * that failure last, after everything they need has been built.
 */
#include "state/state_machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

// When armed, the next allocation on this thread fails, as it would when memory runs out.
namespace {
thread_local bool allocation_fails = false;
}  // namespace

// The replacements pair malloc with free; GCC checks their callers against the built-in ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (allocation_fails) {
    // Disarmed before throwing, so exactly one allocation fails and whatever handles the exception
    // can allocate again.
    allocation_fails = false;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like running out of memory, so a request for zero
  // bytes asks for one.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace larkscrib {
namespace {

using S = RecordingState;
using E = RecordingEvent;

// Drives a fresh machine into `target` through the events a real flow would send.
void drive_to(StateMachine& machine, const S& target) {
  // Expects a machine that is still Idle; the event sequences below are counted from there.
  switch (target.kind()) {
    case S::Kind::Idle:
      break;
    case S::Kind::Recording:
      machine.transition(E::toggle());
      break;
    case S::Kind::Transcribing:
      machine.transition(E::toggle());
      machine.transition(E::toggle());
      break;
    case S::Kind::Error:
      // A failure is ignored while Idle, so the machine must be Recording before the failed event
      // can put it into Error.
      machine.transition(E::toggle());
      machine.transition(E::failed(target.message()));
      break;
  }
  // A failed ASSERT leaves this helper only; the caller carries on with its own checks.
  ASSERT_EQ(machine.current_state(), target);
}

struct TransitionCase {
  S from;
  E event;
  S expected;
};

TEST(StateMachine, FollowsTheWholeTransitionTable) {
  const S idle = S::idle(), recording = S::recording(), transcribing = S::transcribing();
  // The text differs from the "timeout" of the failed event, so the row that sends a second
  // failure would show if the first message were overwritten.
  const S failed_before = S::error("mic unplugged");
  const E toggle = E::toggle(), done = E::transcription_complete("hello world"),
          failed = E::failed("timeout"), silence = E::silence_detected(),
          ended = E::capture_ended(), reset = E::reset();

  // Four states times six events give 24 rows, including the pairs where the event is ignored and
  // the state stays as it was.
  const std::vector<TransitionCase> table = {
      {idle, toggle, recording},
      {idle, done, idle},
      {idle, failed, idle},
      {idle, silence, idle},
      {idle, ended, idle},
      {idle, reset, idle},

      {recording, toggle, transcribing},
      {recording, done, recording},
      {recording, failed, S::error("timeout")},
      {recording, silence, transcribing},
      {recording, ended, transcribing},
      {recording, reset, idle},

      {transcribing, toggle, transcribing},
      {transcribing, done, idle},
      {transcribing, failed, S::error("timeout")},
      {transcribing, silence, transcribing},
      {transcribing, ended, transcribing},
      {transcribing, reset, idle},

      // An Error keeps the message of the failure that entered it.
      {failed_before, toggle, failed_before},
      {failed_before, done, failed_before},
      {failed_before, failed, failed_before},
      {failed_before, silence, failed_before},
      {failed_before, ended, failed_before},
      {failed_before, reset, idle},
  };

  for (const auto& c : table) {
    SCOPED_TRACE(c.from.debug_text() + " + event " + std::to_string(int(c.event.kind())));
    StateMachine machine;
    drive_to(machine, c.from);
    // The same answer is checked three ways: what the call returns, what the machine then holds,
    // and what next_state computes from the state and event alone.
    EXPECT_EQ(machine.transition(c.event), c.expected);
    EXPECT_EQ(machine.current_state(), c.expected);
    EXPECT_EQ(next_state(c.from, c.event), c.expected);
  }
}

TEST(StateMachine, StartsIdleAndRunsAWholeDictation) {
  StateMachine machine;
  EXPECT_EQ(machine.current_state(), S::idle());
  EXPECT_EQ(machine.transition(E::toggle()), S::recording());
  EXPECT_EQ(machine.transition(E::capture_ended()), S::transcribing());
  EXPECT_EQ(machine.transition(E::transcription_complete("text")), S::idle());
}

TEST(StateMachine, AppliesConcurrentEventsOneAfterTheOther) {
  // From Idle, exactly one Toggle can see Idle; every other sees Recording or Transcribing.
  StateMachine machine;
  constexpr int kThreads = 8, kPerThread = 200;
  // One slot per thread, sized before the threads start, so the counters need no lock and the
  // vector never reallocates under them.
  std::vector<int> recording_seen(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        if (machine.transition(E::toggle()) == S::recording()) ++recording_seen[t];
      }
    });
  }
  // Joining first makes the counts final and visible to this thread.
  for (auto& thread : threads) thread.join();

  int total = 0;
  for (int n : recording_seen) total += n;
  // Of the 1600 toggles, the first gives Recording, the second Transcribing, and the other 1598
  // leave it there. If two threads could both act on Idle, the total would exceed 1.
  EXPECT_EQ(total, 1);
  EXPECT_EQ(machine.current_state(), S::transcribing());
}

TEST(RecordingState, WritesJsonAndDebugTexts) {
  struct Case {
    S state;
    std::string json;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {S::idle(), R"("idle")", "Idle"},
      {S::recording(), R"("recording")", "Recording"},
      {S::transcribing(), R"("transcribing")", "Transcribing"},
      {S::error("Network error: timed out"), R"({"error":"Network error: timed out"})",
       R"(Error("Network error: timed out"))"},
      {S::error(R"(device "USB Mic" is busy)"), R"({"error":"device \"USB Mic\" is busy"})",
       R"(Error("device \"USB Mic\" is busy"))"},
      {S::error("C:\\rec\tfile\nline\x01"), R"({"error":"C:\\rec\tfile\nline\u0001"})",
       R"(Error("C:\\rec\tfile\nline\u{1}"))"},
      {S::error("Fehler: Gerät belegt"), R"({"error":"Fehler: Gerät belegt"})",
       R"(Error("Fehler: Gerät belegt"))"},
      {S::error(""), R"({"error":""})", R"(Error(""))"},
      // C1 controls (U+0080..U+009F) are escaped; U+00A0 just above them is printable.
      {S::error("a\u0085b\u009f\u0080c\u00a0"), "{\"error\":\"a\u0085b\u009f\u0080c\u00a0\"}",
       R"(Error("a\u{85}b\u{9f}\u{80}c)"
       "\u00a0\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.state.to_json_text(), c.json);
    EXPECT_EQ(c.state.debug_text(), c.debug);
    EXPECT_EQ(nlohmann::json::parse(c.state.to_json_text()), c.state.to_json());
  }
}

// Copying an Error state allocates its message (longer than the short-string buffer).
TEST(StateMachineDeathTest, AnExceptionInsideTheLockIsFatalWithTheMachinesText) {
  const std::string message = "Network error: the backend did not answer in time";
  // The event is built before the failure is armed, so the allocation that fails is one made
  // inside transition. The anchored pattern requires the fatal text to be all that the process
  // writes to stderr.
  EXPECT_DEATH(
      {
        StateMachine machine;
        machine.transition(E::toggle());
        auto failed = E::failed(message);
        allocation_fails = true;
        machine.transition(std::move(failed));
      },
      "^state_machine state mutex poisoned\n$");
  // Here the machine already holds the Error, and the read fails: current_state returns a copy,
  // which has to allocate the message.
  EXPECT_DEATH(
      {
        StateMachine machine;
        machine.transition(E::toggle());
        machine.transition(E::failed(message));
        allocation_fails = true;
        (void)machine.current_state();
      },
      "^state_machine state mutex poisoned\n$");
}

TEST(RecordingState, EqualsByKindAndMessage) {
  EXPECT_EQ(S::error("a"), S::error("a"));
  EXPECT_NE(S::error("a"), S::error("b"));
  // An empty message does not make an Error equal to a state without one, since the kinds differ.
  EXPECT_NE(S::error(""), S::idle());
  EXPECT_NE(S::recording(), S::transcribing());
}

}  // namespace
}  // namespace larkscrib
