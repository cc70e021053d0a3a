/*
 * Measures loudness for samples in memory and for a WAV file with the same windowed loop; the two
 * callers differ only in how they fetch sample i.
 */
#include "transcription/energy.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "transcription/read_file.h"

namespace larkscrib {
namespace {

constexpr std::size_t kHeaderBytes = 44;
constexpr std::size_t kWindowSamples = 8000;

// One pass over `count` samples, `sample(i)` already scaled.
template <class Sample>
float loudest_window_rms(std::size_t count, Sample sample) {
  double peak = 0.0;
  double sum_of_squares = 0.0;
  std::size_t in_window = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double s = sample(i);
    sum_of_squares += s * s;
    // The second condition closes a shorter last window: 20000 samples give windows of 8000, 8000
    // and 4000, each divided by its own length.
    if (++in_window == kWindowSamples || i + 1 == count) {
      peak = std::max(peak, std::sqrt(sum_of_squares / static_cast<double>(in_window)));
      sum_of_squares = 0.0;
      in_window = 0;
    }
  }
  return static_cast<float>(peak);
}

}  // namespace

float peak_rms(std::span<const std::int16_t> samples) {
  return loudest_window_rms(samples.size(),
                            [samples](std::size_t i) { return samples[i] / 32768.0; });
}

float wav_peak_rms(const std::filesystem::path& path) {
  const auto bytes = read_file_bytes(path);
  if (!bytes || bytes->size() < kHeaderBytes) return 0.0f;
  const std::string& b = *bytes;
  // The division drops an odd trailing byte, and a file of exactly 44 bytes has no samples and
  // gives 0.
  return loudest_window_rms((b.size() - kHeaderBytes) / 2, [&b](std::size_t i) {
    const std::size_t at = kHeaderBytes + 2 * i;
    const auto lo = static_cast<std::uint8_t>(b[at]);
    const auto hi = static_cast<std::uint8_t>(b[at + 1]);
    // Samples are little-endian: bytes 00 80 make 0x8000, which is -32768 and scales to -1.0.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))) / 32768.0;
  });
}

}  // namespace larkscrib
