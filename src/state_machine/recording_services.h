#pragma once
// What the recording flows use of the outside world besides the application handle: the
// microphone, the start-up hooks and the backend's transcriber. Managed in the App once at
// start-up.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "audio/recorder.h"
#include "platform/audio_input.h"
#include "platform/recording_hooks.h"
#include "runtime/runtime.h"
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
};

}  // namespace larkscrib
