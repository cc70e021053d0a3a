#pragma once
// The upload of one recording to the backend's speech-recognition endpoint.

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.h"

namespace larkscrib {

inline constexpr std::chrono::seconds TRANSCRIPTION_TIMEOUT{30};
inline constexpr std::string_view TRANSCRIBE_PATH = "/api/v1/asr/transcribe";
// The most of a reply's body that is read: a dictation's JSON is a few kilobytes, so a larger
// reply is refused rather than held in memory.
inline constexpr std::size_t MAX_REPLY_BYTES = 1024 * 1024;
// The most of an error reply's body that its message shows, in characters.
inline constexpr std::size_t MAX_ERROR_BODY_CHARS = 300;

struct TranscriptionRequest {
  std::string base_url;  // as configured; trailing slashes are dropped when building the address
  std::filesystem::path wav_path;
  std::string language;
  bool strict_language = false;
  std::string initial_prompt;
  // Asked after the file has been read; its error ends the request.
  std::function<Result<std::string>()> device_id;
  // One limit for the whole exchange, from connecting until the reply has been read.
  std::chrono::seconds timeout = TRANSCRIPTION_TIMEOUT;
};

// Posts the recording as a multipart form and returns the recognised text, trimmed and not
// empty. Never retries. Blocking: run it as a blocking job; a stop request aborts the transfer
// at once.
Result<std::string> request_transcription(const TranscriptionRequest& request,
                                          std::stop_token stop = {});

// What a whole reply means: for a status from 200 to 299 the "text" of its JSON body, cleaned
// (clean_transcription) and trimmed, or "Empty transcription from backend" when nothing is
// left; for any other status the backend's error with the start of the body. A body that is
// not UTF-8 text is refused rather than shown.
Result<std::string> read_reply(long status, std::string_view body);

}  // namespace larkscrib
