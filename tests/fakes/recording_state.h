#pragma once
// Puts a recording session into a given state through its own transitions, without a recording
// behind it: for tests of what reads the state (the tray, the pages' commands, the flows'
// guards).

#include "fakes/block_on.h"
#include "state/app_state.h"
#include "state/recording_session.h"

namespace larkscrib::fakes {

// On the runtime thread (inside a task).
inline void drive_to(RecordingSession& session, const RecordingState& target) {
  using Kind = RecordingState::Kind;
  session.transition(RecordingEvent::reset());
  if (target.is(Kind::Idle)) return;
  session.transition(RecordingEvent::toggle());
  if (target.is(Kind::Error)) session.transition(RecordingEvent::failed(target.message()));
  if (target.is(Kind::Transcribing)) session.transition(RecordingEvent::toggle());
}

// From any other thread: the same, run on the runtime and awaited.
inline bool put_recording_state(Runtime& runtime, AppState& state, RecordingState target) {
  return block_on(runtime,
                  [](std::shared_ptr<RecordingSession> session, RecordingState target) -> Task<> {
                    drive_to(*session, target);
                    co_return;
                  }(state.session(), std::move(target)));
}

}  // namespace larkscrib::fakes
