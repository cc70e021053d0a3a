#pragma once
// Loudness check that keeps silent recordings away from the backend.

#include <cstdint>
#include <filesystem>
#include <span>

namespace larkscrib {

// A recording whose loudest window is quieter than this holds no speech worth sending.
inline constexpr float MIN_SPEECH_RMS = 0.003f;

// The RMS of the loudest 8000-sample window of 16-bit samples, each scaled by 1/32768. The
// last window may be shorter; no samples give 0.
float peak_rms(std::span<const std::int16_t> samples);

// The same for the samples of a 16-bit mono WAV file with the 44-byte header. Blocking; an
// unreadable or too short file gives 0.
float wav_peak_rms(const std::filesystem::path& path);

}  // namespace larkscrib
