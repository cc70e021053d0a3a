// 120 s of 48 kHz and 44.1 kHz speech-like audio converted to 16 kHz by our resampler and, in
// the same run, by libsoxr and libsamplerate for comparison.

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <map>
#include <stdexcept>

#include "audio/resample.h"
#include "signals.h"

namespace {

constexpr std::uint32_t kTargetRate = 16000;
constexpr double kSeconds = 120.0;

// Each rate is synthesised once and then shared, so every converter gets the same input. The
// returned reference stays valid when another rate is added, since a std::map does not move its
// elements.
const std::vector<float>& speech(std::uint32_t rate) {
  static std::map<std::uint32_t, std::vector<float>> cache;
  auto [it, inserted] = cache.try_emplace(rate);
  if (inserted) it->second = larkscrib::bench::speech_like(kSeconds, rate);
  return it->second;
}

// Throughput is counted in input samples, not outputs: 120 s at 48 kHz is 5,760,000 items per
// iteration.
void report(benchmark::State& state, std::size_t outputs) {
  state.counters["outputs"] = static_cast<double>(outputs);
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(speech(state.range(0)).size()));
}

void BM_larkscrib(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  // Fetched before the timed loop, so that synthesising the signal on first use is not measured.
  const auto& input = speech(rate);
  std::size_t outputs = 0;
  for (auto _ : state) {
    auto out = larkscrib::resample(input, rate, kTargetRate);
    benchmark::DoNotOptimize(out.data());
    outputs = out.size();
  }
  report(state, outputs);
}

void run_soxr(benchmark::State& state, unsigned long recipe) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto& input = speech(rate);
  // Multiplying before dividing keeps the ratio from truncating to 0: 5,760,000 * 16000 / 48000 is
  // 1,920,000. The extra 1024 leaves room for rounding and a slightly longer result.
  std::vector<float> out(input.size() * kTargetRate / rate + 1024);
  const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  // One thread, as the figures are wall-clock times and more threads would shorten them.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  std::size_t done = 0;
  for (auto _ : state) {
    soxr_error_t error = soxr_oneshot(rate, kTargetRate, 1, input.data(), input.size(), nullptr,
                                      out.data(), out.size(), &done, &io, &quality, &runtime);
    if (error) throw std::runtime_error(error);
    benchmark::DoNotOptimize(out.data());
  }
  report(state, done);
}

void BM_soxr_hq(benchmark::State& state) { run_soxr(state, SOXR_HQ); }
void BM_soxr_vhq(benchmark::State& state) { run_soxr(state, SOXR_VHQ); }

void run_libsamplerate(benchmark::State& state, int converter) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto& input = speech(rate);
  std::vector<float> out(input.size() * kTargetRate / rate + 1024);
  // Declared outside the loop because the output count of the last iteration is reported after it.
  SRC_DATA data{};
  for (auto _ : state) {
    data.data_in = input.data();
    data.input_frames = static_cast<long>(input.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    // Output rate over input rate, about 0.333 from 48 kHz; without the cast the integer division
    // would give 0.
    data.src_ratio = static_cast<double>(kTargetRate) / rate;
    if (int error = src_simple(&data, converter, 1)) throw std::runtime_error(src_strerror(error));
    benchmark::DoNotOptimize(out.data());
  }
  report(state, static_cast<std::size_t>(data.output_frames_gen));
}

void BM_libsamplerate_best(benchmark::State& state) {
  run_libsamplerate(state, SRC_SINC_BEST_QUALITY);
}
void BM_libsamplerate_medium(benchmark::State& state) {
  run_libsamplerate(state, SRC_SINC_MEDIUM_QUALITY);
}

// Chained onto each registration below. Each Arg becomes state.range(0), the input rate, so every
// converter runs once per rate.
#define LARKSCRIB_RATES ->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_larkscrib) LARKSCRIB_RATES;
BENCHMARK(BM_soxr_hq) LARKSCRIB_RATES;
BENCHMARK(BM_soxr_vhq) LARKSCRIB_RATES;
// A fixed count of one replaces the library's own choice of how many iterations to run.
BENCHMARK(BM_libsamplerate_best) LARKSCRIB_RATES->Iterations(1);
BENCHMARK(BM_libsamplerate_medium) LARKSCRIB_RATES;

}  // namespace

BENCHMARK_MAIN();
