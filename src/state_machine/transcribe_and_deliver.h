#pragma once
// The step the recording task awaits after a capture: from the WAV file to the recognised text,
// and on to the clipboard, the focused window, the pages and the history.

#include <filesystem>
#include <string>

#include "app_config/app_config.h"
#include "audio/recorder.h"
#include "common/result.h"
#include "runtime/runtime.h"
#include "settings/app_settings.h"
#include "state/app_state.h"
#include "transcription/transcriber.h"

namespace larkscrib {

class App;

// What delivery continues from: the text and the settings snapshot it was requested under.
struct Transcription {
  AppSettings settings;
  std::string text;
};

// The first half: takes the settings from the store (the shared copy when the store cannot be
// read), then runs the energy check (on the recording's samples when it holds them, else on the
// file) and the transcriber's request. `base_url` is the configured backend; tests point it at a
// loopback server.
Task<Result<Transcription>> fetch_transcription(
    App& app, AppState state, Recording recording,
    std::string base_url = load_app_config().backend.url,
    Transcriber& transcriber = backend_transcriber());

// The second half: the clipboard (and with auto_paste the paste and the guarded restore), the
// preview notification, "transcription-complete", the history row, then Idle. Fails only with
// the clipboard's or the paste's text; the state is then left for the caller to report.
Task<Result<void>> deliver_transcription(App& app, AppState state, Transcription transcription);

Task<Result<void>> transcribe_and_deliver(App& app, AppState state, Recording recording,
                                          std::string base_url = load_app_config().backend.url,
                                          Transcriber& transcriber = backend_transcriber());

}  // namespace larkscrib
