#pragma once
// The recording flows: start, stop, cancel and the transitions that the recording task needs.
// Every transition is made in the recording session (state/recording_session.h) and
// published: the flow hands the session's answer to the services' publisher (the tray's
// update). Every guard reads the session's state.
//
// All flows run as tasks on the runtime, whose one thread runs their steps between waits one at
// a time: a guard and the transition after it are one step unless a wait lies between them.
// Hotkey changes are awaited on the main thread (platform::run_on_main), never called here.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "state_machine/recording_services.h"

namespace larkscrib {

class App;

inline constexpr std::string_view kErrorTitle = "LarkScrib — Error";

// Manages the services and the flows as the RecordingActions that the tray starts, so that it
// cannot reach a missing flow.
void register_recording_flows(App& app, RecordingServices services);

// The flows below as the hotkeys and the tray start them.
RecordingActions recording_actions(App& app);

// The main hotkey and the tray's "toggle": start when idle, stop a recording not started by
// push-to-talk, force Transcribing and Error back to Idle.
Task<> toggle_recording(App& app);

// The one start: fails with "Already recording or transcribing" (also when another start wins
// the race to the transition), a refusal of the microphone check (also notified), or
// "Mic permission check failed: {}".
Task<Result<void>> start_recording_flow(App& app, AppState state);

// The one stop: fails with "Not currently recording".
Task<Result<void>> stop_recording_flow(App& app, AppState state);

// The cancel hotkey and the tray's "cancel": throws the running recording away.
Task<> cancel_recording(App& app);

// Push-to-talk press and release.
Task<> ptt_start(App& app);
Task<> ptt_stop(App& app);

// Back to Idle from any state; a running recording task goes on.
Task<> reset_to_idle(App& app, AppState state);

// A capture that ended by itself: Recording moves to Transcribing; nothing in other states.
Task<> stop_if_recording(App& app, AppState state);

// Notifies the message, moves to Error and starts the timer back to Idle.
Task<> enter_error_state(App& app, AppState state, std::string message);

// After the error delay, back to Idle, unless a recording newer than `generation` has started.
Task<> reset_after_error(App& app, AppState state, std::uint64_t generation);

// Unregisters the stored cancel hotkey on the main thread and awaits it; nothing when the
// settings cannot be read or there are no hotkeys. A flow with a guard makes its transition first,
// in the same step, so the release cannot separate the guard from its transition.
Task<> release_cancel_hotkey(App& app);

// Hands the state that a transition led to to the services' publisher.
void publish(App& app, AppState& state, const RecordingState& new_state);

}  // namespace larkscrib
