#include "transcription/transcribe.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <stop_token>

#include "common/elapsed.h"
#include "transcription/energy.h"

namespace larkscrib {
namespace {

// Requests the stop when the task leaves its scope, also when an abort unwinds it at a wait.
class StopOnExit {
 public:
  explicit StopOnExit(std::stop_source& source) : source_(source) {}
  ~StopOnExit() { source_.request_stop(); }
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;

 private:
  std::stop_source& source_;
};

using Samples = std::shared_ptr<const std::vector<std::int16_t>>;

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
  if (!rms) co_return fail(fmt::format("energy check failed: {}", rms.error()));
  if (*rms < MIN_SPEECH_RMS) {
    spdlog::warn("audio too quiet (RMS={:.4f}), skipping transcription", *rms);
    co_return fail(std::string(NO_SPEECH_ERROR));
  }
  spdlog::debug("audio energy: RMS={:.4f}", *rms);
  co_return Result<void>();
}

// The request is shared rather than a by-value coroutine parameter: g++ 12 corrupted such a
// parameter once it was moved into a job.
Task<Result<std::string>> transcribe_shared(Runtime& runtime,
                                            std::shared_ptr<const TranscriptionRequest> request,
                                            bool auto_paste, Samples samples) {
  spdlog::debug("settings: language={}, auto_paste={}, initial_prompt={}", request->language,
                auto_paste, request->initial_prompt.empty() ? "(none)" : request->initial_prompt);
  spdlog::debug("sending to backend: {}", request->base_url);

  const Result<void> speech = co_await require_speech(runtime, request->wav_path, samples);
  if (!speech) co_return fail(speech.error());

  std::stop_source stop;
  StopOnExit stop_on_exit(stop);
  auto send = [request, token = stop.get_token()] {
    return request_transcription(*request, token);
  };
  const auto sent = std::chrono::steady_clock::now();
  Result<Result<std::string>> text = co_await runtime.spawn_blocking(std::move(send));
  spdlog::debug("backend answered in {:.1f} ms", ms_since(sent));
  if (!text) co_return fail(fmt::format("Backend request failed: {}", text.error()));
  if (!*text) co_return fail(text->error());
  spdlog::info("transcription: {}", **text);
  co_return std::move(*text).value();
}

}  // namespace

Task<Result<std::string>> transcribe_recording(Runtime& runtime, TranscriptionRequest request,
                                               bool auto_paste, Samples samples) {
  return transcribe_shared(runtime,
                           std::make_shared<const TranscriptionRequest>(std::move(request)),
                           auto_paste, std::move(samples));
}

}  // namespace larkscrib
