#pragma once
// What the recording flows use of the outside world besides the application handle: the
// microphone, the start-up hooks, the backend's transcriber, and the links to the layers above
// the session (the tray, the history), which the start-up wires in (program_links). Managed in
// the App once at start-up.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "audio/recorder.h"
#include "common/result.h"
#include "history/history_db.h"
#include "hotkey/hotkey.h"
#include "platform/audio_input.h"
#include "platform/recording_hooks.h"
#include "runtime/runtime.h"
#include "state/state_machine.h"
#include "transcription/transcriber.h"

namespace larkscrib {

struct RecordingServices {
  std::shared_ptr<platform::AudioInput> audio_input{};
  std::shared_ptr<platform::RecordingHooks> hooks{};
  // The backend's base address (the configured one in the program; a loopback one in tests).
  std::string backend_url{};
  // Asks the backend for a recording's text; the configured backend's when none.
  std::shared_ptr<Transcriber> transcriber{};
  // Time as the capture loop sees it; real time when none.
  std::shared_ptr<CaptureClock> capture_clock{};
  // How long Error lasts before the automatic return to Idle.
  std::chrono::milliseconds error_reset_delay{3000};
  // Waits out that delay; the runtime's timer when none.
  std::function<Task<>(std::chrono::milliseconds)> error_reset_timer{};
  // Hands each published state on: to the tray, the indicator and the pages in the program.
  // Called on the runtime thread; must not wait. The shared state alone when none.
  std::function<void(const RecordingState&)> publish_state{};
  // Closes the tray's menu before a paste's keys; a blocking job. Nothing to close when none.
  std::function<void()> dismiss_menu{};
  // Opens the history that delivered texts are added to; a blocking job. No history when none.
  std::function<Result<HistoryDb>()> open_history{};
  // The program's hotkeys: a recording holds the cancel key, a cancel clears the push-to-talk
  // key's flag. No cancel key when none.
  std::shared_ptr<Hotkeys> hotkeys{};
};

}  // namespace larkscrib
