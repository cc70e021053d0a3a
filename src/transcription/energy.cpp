#include "transcription/energy.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "transcription/read_file.h"

namespace larkscrib {
namespace {

constexpr std::size_t kHeaderBytes = 44;
constexpr std::size_t kWindowSamples = 8000;

double sample_at(const std::string& bytes, std::size_t offset) {
  const auto lo = static_cast<std::uint8_t>(bytes[offset]);
  const auto hi = static_cast<std::uint8_t>(bytes[offset + 1]);
  const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  return value / 32768.0;
}

}  // namespace

float wav_peak_rms(const std::filesystem::path& path) {
  const auto bytes = read_file_bytes(path);
  if (!bytes || bytes->size() < kHeaderBytes) return 0.0f;

  const std::size_t samples = (bytes->size() - kHeaderBytes) / 2;
  double peak = 0.0;
  double sum_of_squares = 0.0;
  std::size_t in_window = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    const double s = sample_at(*bytes, kHeaderBytes + 2 * i);
    sum_of_squares += s * s;
    if (++in_window == kWindowSamples || i + 1 == samples) {
      peak = std::max(peak, std::sqrt(sum_of_squares / static_cast<double>(in_window)));
      sum_of_squares = 0.0;
      in_window = 0;
    }
  }
  return static_cast<float>(peak);
}

}  // namespace larkscrib
