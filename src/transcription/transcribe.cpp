/*
 * Runs a recording through two awaited steps: the energy check, then the transcriber. The public
 * functions are not coroutines themselves; they move the request into shared ownership and hand it
 * to transcribe_shared, whose task they return. A failure in either step ends the task with that
 * step's error, so a recording that is too quiet never reaches the transcriber.
 */
#include "transcription/transcribe.h"

#include <spdlog/spdlog.h>

#include <memory>

#include "common/elapsed.h"
#include "transcription/energy.h"

namespace larkscrib {
namespace {

using Samples = std::shared_ptr<const std::vector<std::int16_t>>;

// The path is a reference held across a wait. It stays valid because transcribe_shared keeps the
// request in its own frame while it awaits this task; the job takes copies and does not depend on
// either frame.
Task<Result<void>> require_speech(Runtime& runtime, const std::filesystem::path& path,
                                  Samples samples) {
  // Jobs are named locals: g++ 12 mishandles temporaries inside a co_await expression.
  auto measure = [path, samples] { return samples ? peak_rms(*samples) : wav_peak_rms(path); };
  const auto begin = std::chrono::steady_clock::now();
  const Result<float> rms = co_await runtime.spawn_blocking(std::move(measure));
  if (samples) {
    spdlog::debug("energy check of {} samples in memory in {:.1f} ms", samples->size(),
                  ms_since(begin));
  } else {
    spdlog::debug("energy check of the file in {:.1f} ms", ms_since(begin));
  }
  // This error means the job itself failed. An unreadable or too short WAV file measures 0 instead
  // and ends in the branch below, with the no-speech message.
  if (!rms) co_return fail(fmt::format("energy check failed: {}", rms.error()));
  // The comparison is strict, so a recording measuring exactly MIN_SPEECH_RMS is sent.
  if (*rms < MIN_SPEECH_RMS) {
    spdlog::warn("audio too quiet (RMS={:.4f}), skipping transcription", *rms);
    co_return fail(std::string(NO_SPEECH_ERROR));
  }
  spdlog::debug("audio energy: RMS={:.4f}", *rms);
  co_return Result<void>();
}

// The request is shared rather than a by-value coroutine parameter: g++ 12 corrupted such a
// parameter once it was moved into a job.
Task<Result<std::string>> transcribe_shared(Runtime& runtime, Transcriber& transcriber,
                                            std::shared_ptr<const TranscriptionRequest> request,
                                            bool auto_paste, Samples samples) {
  spdlog::debug("settings: language={}, auto_paste={}, initial_prompt={}", request->language,
                auto_paste, request->initial_prompt.empty() ? "(none)" : request->initial_prompt);
  spdlog::debug("sending to backend: {}", request->base_url);

  const Result<void> speech = co_await require_speech(runtime, request->wav_path, samples);
  if (!speech) co_return fail(speech.error());

  // The transcriber receives the shared pointer, so it can keep the request alive in a job of its
  // own.
  Task<Result<std::string>> asking = transcriber.transcribe(runtime, request);
  Result<std::string> text = co_await std::move(asking);
  if (!text) co_return fail(text.error());
  spdlog::info("transcription: {}", *text);
  co_return std::move(*text);
}

}  // namespace

// The runtime and the transcriber are passed on by reference and must outlive the returned task.
Task<Result<std::string>> transcribe_recording(Runtime& runtime, Transcriber& transcriber,
                                               TranscriptionRequest request, bool auto_paste,
                                               Samples samples) {
  return transcribe_shared(runtime, transcriber,
                           std::make_shared<const TranscriptionRequest>(std::move(request)),
                           auto_paste, std::move(samples));
}

// backend_transcriber returns a function-local static, which meets that lifetime requirement for
// the transcriber.
Task<Result<std::string>> transcribe_recording(Runtime& runtime, TranscriptionRequest request,
                                               bool auto_paste, Samples samples) {
  return transcribe_recording(runtime, backend_transcriber(), std::move(request), auto_paste,
                              std::move(samples));
}

}  // namespace larkscrib
