/*
 * Generates float buffers holding seconds times rate samples, rounded down. The speech signal
 * passes pulses or noise through three Resonators in series, whose memory carries over between
 * syllables while their tuning changes. One random generator feeds all its choices and noise, so
 * the order of the draws is part of the result. The tone keeps no state and computes each sample
 * from its index.
 */
#pragma once
// Test signals for the resampler benchmarks: synthetic speech and pure tones.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace larkscrib::bench {

// Two-pole resonator tuned to one formant.
class Resonator {
 public:
  void tune(double frequency, double bandwidth, double rate) {
    // Pole radius, below 1 for a positive bandwidth, so the ringing dies away; a narrower
    // bandwidth brings it closer to 1 and rings longer. 90 Hz at 48 kHz gives about 0.994.
    const double r = std::exp(-std::numbers::pi * bandwidth / rate);
    a1_ = 2 * r * std::cos(2 * std::numbers::pi * frequency / rate);
    a2_ = -r * r;
    gain_ = 1 - r;
  }
  double step(double x) {
    const double y = gain_ * x + a1_ * y1_ + a2_ * y2_;
    // The older output must be shifted before y1_ is overwritten.
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 private:
  double a1_ = 0, a2_ = 0, gain_ = 0, y1_ = 0, y2_ = 0;
};

// Source-filter speech: syllables of voiced sound (a pulse train at a gliding pitch through
// three formants) or hiss, with attack and decay, separated by short pauses. Deterministic.
inline std::vector<float> speech_like(double seconds, std::uint32_t rate) {
  std::mt19937 rng(20261217);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  const auto total = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out;
  out.reserve(total);
  Resonator f1, f2, f3;
  double phase = 0;
  while (out.size() < total) {
    const bool voiced = uniform(rng) < 0.75;
    // Between 0.12 and 0.32 s: 5760 to 15,360 samples at 48 kHz.
    const auto length = static_cast<std::size_t>((0.12 + 0.2 * uniform(rng)) * rate);
    const double pitch = 95 + 130 * uniform(rng);
    const double glide = (uniform(rng) - 0.5) * 40;
    f1.tune(300 + 600 * uniform(rng), 90, rate);
    f2.tune(900 + 1500 * uniform(rng), 120, rate);
    f3.tune(2300 + 900 * uniform(rng), 180, rate);
    for (std::size_t i = 0; i < length && out.size() < total; ++i) {
      const double t = static_cast<double>(i) / length;
      // Zero at the start and close to zero at the end, so syllables join the pauses without a
      // click.
      const double envelope = std::sin(std::numbers::pi * t);
      double excitation;
      if (voiced) {
        // Phase counts cycles: 120 Hz at 48 kHz adds 0.0025 a sample, a pulse every 400.
        // Subtracting 1 instead of resetting keeps the remainder, so the pitch does not drift.
        phase += (pitch + glide * t) / rate;
        excitation = phase >= 1.0 ? 1.0 : 0.0;
        if (phase >= 1.0) phase -= 1.0;
        excitation = excitation * 40 + 0.02 * noise(rng);
      } else {
        excitation = 0.6 * noise(rng);
      }
      const double s = f3.step(f2.step(f1.step(excitation)) * 8) * 3;
      // tanh limits peaks smoothly, which keeps the output within 0.6 of zero.
      out.push_back(static_cast<float>(std::tanh(s) * 0.6 * envelope));
    }
    const auto pause = static_cast<std::size_t>(0.05 * uniform(rng) * rate);
    for (std::size_t i = 0; i < pause && out.size() < total; ++i) {
      out.push_back(static_cast<float>(0.001 * noise(rng)));
    }
  }
  return out;
}

inline std::vector<float> tone(double frequency, double amplitude, double seconds,
                               std::uint32_t rate) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
  }
  return out;
}

}  // namespace larkscrib::bench
