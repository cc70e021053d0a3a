#pragma once
// The recording session: the recording state and what belongs to the running recording. The
// runtime thread owns it. Every flow is a task there and only flows change it, so a guard and
// the transition after it, in one step of a task, need no lock between them.
//
// The state is also read elsewhere (the tray's icon animation, the pages' state query, the
// settings' cancel-key swap on the main thread), so it keeps its lock for those readers. The
// rest is the runtime thread's alone and has none; each member that touches it checks its
// thread (LARKSCRIB_ASSERT: Debug and sanitizer builds).

#include <cstdint>
#include <optional>

#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "state/state_machine.h"

namespace larkscrib {

// Which hotkey may stop the current recording.
enum class RecordingSource { Toggle, PushToTalk };

class RecordingSession {
 public:
  RecordingSession() = default;
  RecordingSession(const RecordingSession&) = delete;
  RecordingSession& operator=(const RecordingSession&) = delete;

  // A copy of the current state, message included. Any thread.
  RecordingState state() const { return machine_.current_state(); }

  // Everything below: the runtime thread only.

  // Applies the event; the state it leads to (the same state when it does not apply).
  RecordingState transition(RecordingEvent event);
  // Applies the event only while the state is of kind `expected`; none when it was not.
  std::optional<RecordingState> transition_from(RecordingState::Kind expected,
                                                RecordingEvent event);

  std::optional<RecordingSource> source() const;
  void set_source(std::optional<RecordingSource> source);

  // Counts the recordings that have started. A recording's task and its error timer note the
  // number of their own recording, so that neither clears nor resets a newer one.
  std::uint64_t generation() const;
  // Counts a new recording; its number.
  std::uint64_t begin_recording();

  // The slots of the running recording. Storing drops what was there: a dropped sender wakes
  // its receiver; a dropped task handle releases the task without aborting it.
  void store_stop_signal(std::optional<OneshotSender> sender);
  std::optional<OneshotSender> take_stop_signal();
  void store_recording_task(std::optional<TaskHandle> task);
  std::optional<TaskHandle> take_recording_task();

  // A push-to-talk start is on its way to the transition; a release that arrives meanwhile
  // notes itself as pending, and the start stops its recording as soon as it has begun.
  bool ptt_start_pending() const;
  void set_ptt_start_pending(bool pending);
  void set_ptt_release_pending(bool pending);
  // Whether a release is pending, clearing it.
  bool take_ptt_release_pending();

 private:
  StateMachine machine_;
  std::optional<RecordingSource> source_;
  std::uint64_t generation_ = 0;
  std::optional<OneshotSender> stop_signal_;
  std::optional<TaskHandle> recording_task_;
  bool ptt_start_pending_ = false;
  bool ptt_release_pending_ = false;
};

}  // namespace larkscrib
