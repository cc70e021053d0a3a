#pragma once
// From a finished recording to its text: the energy check, then the backend request.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "runtime/runtime.h"
#include "transcription/request.h"
#include "transcription/transcriber.h"

namespace larkscrib {

inline constexpr std::string_view NO_SPEECH_ERROR =
    "No speech detected. Try speaking louder or closer to the microphone.";

// Refuses a recording without audible speech before anything is sent, then asks the
// transcriber. The energy check runs on the blocking pool. Aborting the awaiting task also aborts
// the request. `auto_paste` only appears in the log. `samples`, when given, are the file's
// samples still in memory: the energy check measures them instead of reading the file back.
Task<Result<std::string>> transcribe_recording(
    Runtime& runtime, Transcriber& transcriber, TranscriptionRequest request, bool auto_paste,
    std::shared_ptr<const std::vector<std::int16_t>> samples = nullptr);

// The same with the configured backend's transcriber.
Task<Result<std::string>> transcribe_recording(
    Runtime& runtime, TranscriptionRequest request, bool auto_paste,
    std::shared_ptr<const std::vector<std::int16_t>> samples = nullptr);

}  // namespace larkscrib
