#include "transcription/transcriber.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <stop_token>

#include "common/elapsed.h"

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

}  // namespace

Task<Result<std::string>> BackendTranscriber::transcribe(
    Runtime& runtime, std::shared_ptr<const TranscriptionRequest> request) {
  std::stop_source stop;
  StopOnExit stop_on_exit(stop);
  // Jobs are named locals: g++ 12 mishandles temporaries inside a co_await expression.
  auto send = [request, token = stop.get_token()] {
    return request_transcription(*request, token);
  };
  const auto sent = std::chrono::steady_clock::now();
  Result<Result<std::string>> text = co_await runtime.spawn_blocking(std::move(send));
  spdlog::debug("backend answered in {:.1f} ms", ms_since(sent));
  if (!text) co_return fail(fmt::format("Backend request failed: {}", text.error()));
  co_return std::move(*text);
}

Transcriber& backend_transcriber() {
  static BackendTranscriber transcriber;
  return transcriber;
}

}  // namespace larkscrib
