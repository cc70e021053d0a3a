// The loudness check reads whatever file the recording left: any bytes give a level in [0, 1].
#include <cstdlib>

#include "fuzz_support.h"
#include "transcription/energy.h"

using namespace larkscrib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchFolder folder;
  static const auto path = folder.path() / "recording.wav";
  fuzz::write_file(path, fuzz::as_text(data, size));
  const float rms = wav_peak_rms(path);
  if (!(rms >= 0.0f && rms <= 1.0f)) std::abort();
  return 0;
}
