#pragma once
// A transcriber that answers with the text or the failure the test sets, and keeps what each
// request carried, the file's bytes read when it was asked (the recording is deleted after).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transcription/transcriber.h"

namespace larkscrib::fakes {

class FakeTranscriber final : public Transcriber {
 public:
  struct Asked {
    std::string base_url;
    std::string language;
    std::optional<std::string> device_id;  // none when it could not be had
    std::string wav;                       // the file's bytes; empty when it could not be read
  };

  explicit FakeTranscriber(std::string text = "hello world") : reply_(std::move(text)) {}

  Task<Result<std::string>> transcribe(
      Runtime&, std::shared_ptr<const TranscriptionRequest> request) override {
    Asked asked{request->base_url, request->language, std::nullopt, read(request->wav_path)};
    if (request->device_id) {
      if (auto id = request->device_id(); id) asked.device_id = std::move(*id);
    }
    Result<std::string> reply = fail("unset");
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(std::move(asked));
      reply = reply_;
    }
    co_return reply;
  }

  // Every later request gets this answer.
  void answer(Result<std::string> reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }

  std::vector<Asked> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  mutable std::mutex mutex_;
  Result<std::string> reply_;
  std::vector<Asked> asked_;
};

}  // namespace larkscrib::fakes
