/*
 * Turns 16 kHz samples into text with a PocketSphinx decoder. load builds the decoder and hands it
 * to a Recognizer, which frees it at the end. recognize runs a recording through it as one
 * utterance, under the mutex because a decoder holds the state of a single utterance.
 */
#include "recognizer.h"

#include <fmt/format.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

namespace larkscrib::backend {

Result<std::unique_ptr<Recognizer>> Recognizer::load(const std::filesystem::path& model_dir) {
  const auto hmm = (model_dir / "en-us").string();
  const auto lm = (model_dir / "en-us.lm.bin").string();
  const auto dict = (model_dir / "cmudict-en-us.dict").string();
  for (const auto& file : {hmm, lm, dict})
    if (!std::filesystem::exists(file)) return fail(fmt::format("model file missing: {}", file));

  err_set_logfp(nullptr);  // the decoder's own log is thousands of lines per utterance
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                 "-dict", dict.c_str(), "-samprate", "16000", nullptr);
  if (!config) return fail("invalid decoder configuration");
  ps_decoder_t* decoder = ps_init(config);
  cmd_ln_free_r(config);  // the decoder keeps its own reference
  if (!decoder) return fail(fmt::format("cannot load the model in {}", model_dir.string()));
  return std::unique_ptr<Recognizer>(new Recognizer(decoder));
}

Recognizer::~Recognizer() { ps_free(decoder_); }

Result<std::string> Recognizer::recognize(std::span<const std::int16_t> samples) {
  std::lock_guard lock(mutex_);
  if (ps_start_utt(decoder_) < 0) return fail("cannot start an utterance");
  // TRUE says that the samples are the whole utterance. After a failure the utterance must still
  // be ended, or the next ps_start_utt would fail.
  if (ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE) < 0) {
    ps_end_utt(decoder_);
    return fail("cannot decode the audio");
  }
  if (ps_end_utt(decoder_) < 0) return fail("cannot end the utterance");
  std::int32_t score = 0;
  // Null when nothing was recognised. The text belongs to the decoder, so it is copied while the
  // lock is held.
  const char* hypothesis = ps_get_hyp(decoder_, &score);
  return std::string(hypothesis ? hypothesis : "");
}

}  // namespace larkscrib::backend
