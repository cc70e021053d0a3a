#pragma once
// Speech recognition with PocketSphinx and its US English model.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "common/result.h"

struct ps_decoder_s;

namespace larkscrib::backend {

inline const std::filesystem::path DEFAULT_MODEL_DIR = "/usr/share/pocketsphinx/model/en-us";

class Recognizer {
 public:
  // Loads the acoustic model, language model and dictionary from `model_dir`.
  static Result<std::unique_ptr<Recognizer>> load(const std::filesystem::path& model_dir);
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  // The words heard in 16 kHz mono audio, separated by blanks; empty when none. One decoder
  // serves every request, one utterance at a time.
  Result<std::string> recognize(std::span<const std::int16_t> samples);

 private:
  explicit Recognizer(ps_decoder_s* decoder) : decoder_(decoder) {}

  std::mutex mutex_;
  ps_decoder_s* decoder_;
};

}  // namespace larkscrib::backend
