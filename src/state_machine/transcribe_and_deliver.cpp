/*
 * Turns a finished recording into delivered text in two awaited steps, the request and then the
 * delivery. A Transcription links them, so delivery works under the settings the request was made
 * with, even if the stored ones change during the wait. An error in the first step returns to the
 * caller before delivery begins.
 */
#include "state_machine/transcribe_and_deliver.h"

#include "app/app.h"
#include "secrets/secrets.h"
#include "settings/settings_store.h"
#include "transcription/transcribe.h"

namespace larkscrib {

Task<Result<Transcription>> fetch_transcription(App& app, AppState state, Recording recording,
                                                std::string base_url, Transcriber& transcriber) {
  Result<AppSettings> stored = load_settings(app.stores());
  AppSettings settings = stored ? std::move(*stored) : state.settings();

  // Language and prompt are copied, so settings stays whole for the result below. The device id is
  // looked up only when the callback runs, so app must outlive the request.
  TranscriptionRequest request{
      .base_url = std::move(base_url),
      .wav_path = std::move(recording.path),
      .language = settings.language,
      .strict_language = settings.strict_language,
      .initial_prompt = settings.initial_prompt,
      .device_id = [&app] { return get_or_create_device_id(app.stores()); },
  };
  Task<Result<std::string>> transcribing =
      transcribe_recording(app.runtime(), transcriber, std::move(request), settings.auto_paste,
                           std::move(recording.samples));
  Result<std::string> text = co_await std::move(transcribing);
  if (!text) co_return fail(text.error());
  co_return Transcription{std::move(settings), std::move(*text)};
}

Task<Result<void>> transcribe_and_deliver(App& app, AppState state, Recording recording,
                                          std::string base_url, Transcriber& transcriber) {
  // Passes a copy of state, since delivery still needs it; the later call is its last use and can
  // move it.
  Task<Result<Transcription>> fetching =
      fetch_transcription(app, state, std::move(recording), std::move(base_url), transcriber);
  Result<Transcription> transcription = co_await std::move(fetching);
  if (!transcription) co_return fail(transcription.error());
  Task<Result<void>> delivering =
      deliver_transcription(app, std::move(state), std::move(*transcription));
  co_return co_await std::move(delivering);
}

}  // namespace larkscrib
