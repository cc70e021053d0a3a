// Frequency response of our resampler next to libsoxr and libsamplerate, converting to 16 kHz:
// the gain of a 1 kHz tone (pass-band ripple) with what remains once that tone is removed, the
// gain at 7 kHz near the pass-band edge, and how far a 9 kHz tone, above the new Nyquist
// frequency, is pushed down. Prints a Markdown table.

#include <samplerate.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>

#include "audio/resample.h"
#include "signals.h"

namespace {

using larkscrib::bench::tone;

constexpr std::uint32_t kTargetRate = 16000;
constexpr double kAmplitude = 0.5;
constexpr double kSeconds = 4.0;

using Converter = std::function<std::vector<float>(const std::vector<float>&, std::uint32_t)>;

std::vector<float> with_soxr(const std::vector<float>& in, std::uint32_t rate,
                             unsigned long recipe) {
  // Four seconds at 44.1 kHz is 176,400 samples, which gives 64,000 outputs plus 1024 spare.
  std::vector<float> out(in.size() * kTargetRate / rate + 1024);
  const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  std::size_t done = 0;
  if (soxr_error_t error = soxr_oneshot(rate, kTargetRate, 1, in.data(), in.size(), nullptr,
                                        out.data(), out.size(), &done, &io, &quality, nullptr)) {
    throw std::runtime_error(error);
  }
  // Cut to what was produced: steady() trims from the end, and unused zeros would take up part of
  // its margin.
  out.resize(done);
  return out;
}

std::vector<float> with_libsamplerate(const std::vector<float>& in, std::uint32_t rate,
                                      int converter) {
  std::vector<float> out(in.size() * kTargetRate / rate + 1024);
  SRC_DATA data{};
  data.data_in = in.data();
  data.input_frames = static_cast<long>(in.size());
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out.size());
  data.src_ratio = static_cast<double>(kTargetRate) / rate;
  if (int error = src_simple(&data, converter, 1)) throw std::runtime_error(src_strerror(error));
  out.resize(static_cast<std::size_t>(data.output_frames_gen));
  return out;
}

// The steady part of a converted tone: half a second off each end clears every converter's
// delay and edge transients.
std::vector<double> steady(const std::vector<float>& out) {
  const std::size_t margin = kTargetRate / 2;
  // The margin is 8000 samples, so a 4 s tone of about 64,000 keeps about 48,000. Anything up to
  // 16,000 would leave nothing, and fit() and rms() divide by the length.
  if (out.size() <= 2 * margin) throw std::runtime_error("converted tone too short");
  return {out.begin() + margin, out.end() - margin};
}

// The amplitude is a peak value but the residual is an RMS, so measure() scales the residual by
// the square root of 2 before comparing the two.
struct ToneFit {
  double amplitude;
  double residual_rms;
};

// Least-squares fit of a sine and cosine at `frequency`.
ToneFit fit(const std::vector<double>& x, double frequency) {
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  const double w = 2 * std::numbers::pi * frequency / kTargetRate;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double s = std::sin(w * i), c = std::cos(w * i);
    ss += s * s, cc += c * c, sc += s * c, xs += x[i] * s, xc += x[i] * c;
  }
  // Determinant of the 2x2 normal equations. It vanishes when the sine is zero at every sample, as
  // at 0 Hz, so the frequency must lie strictly between 0 and the 8 kHz Nyquist limit.
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double residual = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // What the fitted tone does not explain: noise, distortion and any other frequency.
    const double e = x[i] - a * std::sin(w * i) - b * std::cos(w * i);
    residual += e * e;
  }
  return {std::hypot(a, b), std::sqrt(residual / x.size())};
}

// For amplitude ratios, not power: 1 gives 0 dB, 0.5 about -6 dB, and 0 gives minus infinity.
double db(double ratio) { return 20 * std::log10(ratio); }

double rms(const std::vector<double>& x) {
  double sum = 0;
  for (double v : x) sum += v * v;
  return std::sqrt(sum / x.size());
}

void measure(const char* name, const Converter& convert, std::uint32_t rate) {
  const ToneFit pass = fit(steady(convert(tone(1000, kAmplitude, kSeconds, rate), rate)), 1000);
  const ToneFit edge = fit(steady(convert(tone(7000, kAmplitude, kSeconds, rate), rate)), 7000);
  // What survives of 9 kHz folds down to 16 - 9 = 7 kHz. The RMS of the whole signal is taken
  // instead of a fit, so leakage counts at whatever frequency it lands.
  const double stop = rms(steady(convert(tone(9000, kAmplitude, kSeconds, rate), rate)));
  // The square root of 2 turns an RMS into the peak of an equal sine, comparable with kAmplitude.
  // A 9 kHz remainder with peak 0.0005 is 0.001 of the input, -60 dB, and prints as 60.0 because
  // attenuation is negated.
  std::printf("| %u | %s | %+.1e | %.1f | %+.3f | %.1f |\n", rate, name,
              db(pass.amplitude / kAmplitude), db(pass.residual_rms * std::sqrt(2.0) / kAmplitude),
              db(edge.amplitude / kAmplitude), -db(stop * std::sqrt(2.0) / kAmplitude));
}

}  // namespace

int main() {
  // The lambdas fix each library's quality setting, so that measure() can treat all converters
  // alike.
  const std::pair<const char*, Converter> converters[] = {
      {"larkscrib",
       [](const auto& in, auto rate) { return larkscrib::resample(in, rate, kTargetRate); }},
      {"soxr HQ", [](const auto& in, auto rate) { return with_soxr(in, rate, SOXR_HQ); }},
      {"soxr VHQ", [](const auto& in, auto rate) { return with_soxr(in, rate, SOXR_VHQ); }},
      {"libsamplerate best",
       [](const auto& in, auto rate) {
         return with_libsamplerate(in, rate, SRC_SINC_BEST_QUALITY);
       }},
      {"libsamplerate medium",
       [](const auto& in, auto rate) {
         return with_libsamplerate(in, rate, SRC_SINC_MEDIUM_QUALITY);
       }},
  };
  // The columns must stay in the order in which measure() prints its values.
  std::printf(
      "| input Hz | converter | gain at 1 kHz (dB) | residual at 1 kHz (dB) | "
      "gain at 7 kHz (dB) | 9 kHz attenuation (dB) |\n|---|---|---|---|---|---|\n");
  for (std::uint32_t rate : {48000u, 44100u}) {
    for (const auto& [name, convert] : converters) measure(name, convert, rate);
  }
}
