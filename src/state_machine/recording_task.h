#pragma once
// One recording, from the start's transition to the end of its transcription: the capture with
// its two companions, the routing of its outcome, and the clearing of the recording's slots.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/recorder.h"
#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "settings/app_settings.h"
#include "state/app_state.h"

namespace larkscrib {

class App;

// The capture's arguments from the settings, without the output path: a limit of 0 s means
// 120 s; the silence stop only in the auto-silence mode.
RecorderConfig recorder_config(const AppSettings& settings);

// Spawned by the start once per recording; `generation` is that recording's number. At its end
// it empties the shared slots only while no newer recording has started.
Task<> run_recording_task(App& app, AppState state, OneshotReceiver stop, std::uint64_t generation);

// Turns the stop signal, or its sender dropped unsent, into the stop flag; a sender dropped by a
// newer recording's start leaves the flag to that recording.
Task<> await_stop_signal(AppState state, OneshotReceiver stop, std::uint64_t generation);

// Emits "audio-level" with the cell's value every 50 ms until the stop flag is set.
Task<> emit_audio_levels(App& app, std::shared_ptr<std::atomic<bool>> stop_flag,
                         std::shared_ptr<LevelCell> level);

}  // namespace larkscrib
