#pragma once
// Reading the uploaded recording: a RIFF/WAVE file with PCM samples.

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace larkscrib::backend {

struct PcmAudio {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  std::vector<std::int16_t> samples;  // filled only for 16-bit audio
};

// Walks the RIFF chunks for "fmt " and "data". Anything that is not an uncompressed PCM WAVE
// file is an error naming what is wrong. A data chunk that claims more than the file holds is
// cut to what is there, as streaming writers leave its size open.
Result<PcmAudio> parse_wav(std::string_view bytes);

}  // namespace larkscrib::backend
