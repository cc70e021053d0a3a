#pragma once
// The backend request as the recording session sees it: one recording's text, asked without
// blocking the runtime. The program asks the configured backend; tests put in a fake.

#include <memory>
#include <string>

#include "common/result.h"
#include "runtime/runtime.h"
#include "transcription/request.h"

namespace larkscrib {

class Transcriber {
 public:
  virtual ~Transcriber() = default;
  // The recognised text of the request's file. Aborting the awaiting task aborts the request.
  virtual Task<Result<std::string>> transcribe(
      Runtime& runtime, std::shared_ptr<const TranscriptionRequest> request) = 0;
};

// Posts the request to its backend (request_transcription) as a blocking job.
class BackendTranscriber final : public Transcriber {
 public:
  Task<Result<std::string>> transcribe(
      Runtime& runtime, std::shared_ptr<const TranscriptionRequest> request) override;
};

// The one BackendTranscriber, for callers that name none.
Transcriber& backend_transcriber();

}  // namespace larkscrib
