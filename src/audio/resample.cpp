#include "audio/resample.h"

#include <algorithm>
#include <complex>
#include <cstring>
#include <numbers>
#include <numeric>
#include <stdexcept>

// The filter loops are built twice on x86-64 ELF targets: for the baseline instruction set and
// for x86-64-v3 (AVX2, FMA); the loader picks the one that the processor runs. Not under
// ThreadSanitizer, whose runtime is not ready when the loader runs the selection.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define LARKSCRIB_MULTIVERSION __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define LARKSCRIB_MULTIVERSION
#endif

// The filter's inner products read only the converter's own buffer and its fixed tables. Race
// checks there find nothing the code around them would not, yet in an unoptimised
// ThreadSanitizer build on a loaded machine they slow resampling below real time, so that a
// capture falls ever further behind its microphone.
#if defined(__GNUC__)
#define LARKSCRIB_NO_RACE_CHECKS __attribute__((no_sanitize("thread")))
#else
#define LARKSCRIB_NO_RACE_CHECKS
#endif

namespace larkscrib {
namespace {

constexpr std::size_t kTaps = 256;
constexpr std::size_t kOversampling = 256;
constexpr double kCutoff = 0.95;
constexpr std::size_t kMaxChunk = 1024;
// Inputs before the current chunk that the filter still reaches.
constexpr std::size_t kHistory = kTaps - 1;
// Above this many distinct output phases the filters are interpolated per output instead of
// once per phase (1 MiB of filters).
constexpr std::size_t kMaxCachedPhases = 1024;

// The windowed sinc (Blackman-Harris window, squared) sampled every 1/256 of an input sample
// across its 256-sample span: entry m lies at distance (m - 32768) / 256 from the centre.
// Sines and cosines come from rotations by a fixed step, walking out from the centre where
// the kernel is symmetric.
std::vector<double> kernel_samples(double cutoff) {
  constexpr std::size_t half = kTaps * kOversampling / 2;
  const double pi = std::numbers::pi;
  const std::complex<double> sinc_step = std::polar(1.0, pi * cutoff / kOversampling);
  const std::complex<double> window_step = std::polar(1.0, pi / half);
  std::complex<double> sinc_phase = 1.0, window_phase = 1.0;
  std::vector<double> k(2 * half + 1);
  for (std::size_t i = 0; i <= half; ++i) {
    const double x = pi * cutoff * static_cast<double>(i) / kOversampling;
    const double sinc = i == 0 ? 1.0 : sinc_phase.imag() / x;
    // The window's argument is pi + phi here, so its cosines flip sign with odd multiples.
    const double c1 = -window_phase.real();
    const double c2 = 2 * c1 * c1 - 1;
    const double c3 = 4 * c1 * c1 * c1 - 3 * c1;
    const double w = 0.35875 - 0.48829 * c1 + 0.14128 * c2 - 0.01168 * c3;
    k[half + i] = k[half - i] = cutoff * sinc * w * w;
    sinc_phase *= sinc_step;
    window_phase *= window_step;
  }
  return k;
}

// Row p (0..256) holds the taps for an output p/256 of a sample past its reference input: tap
// j weighs the input at distance j - 127 - p/256 from the output. Row 256 closes the last
// interval for the interpolation. One gain for every row keeps the rows samples of a single
// kernel, so interpolating between them stays exact, and puts the DC gain at 1.
std::vector<float> build_table(double cutoff) {
  const std::vector<double> k = kernel_samples(cutoff);
  const double gain = kOversampling / std::accumulate(k.begin() + 1, k.end(), 0.0);
  std::vector<float> table((kOversampling + 1) * kTaps);
  for (std::size_t p = 0; p <= kOversampling; ++p) {
    for (std::size_t j = 0; j < kTaps; ++j) {
      table[p * kTaps + j] = static_cast<float>(k[kOversampling * (j + 1) - p] * gain);
    }
  }
  return table;
}

// Eight floats; on the baseline path each operation becomes two SSE halves. The partial sums
// live in several registers, so the additions do not form one long dependent chain.
using Vec = float __attribute__((vector_size(32)));
constexpr std::size_t kWidth = 8;
constexpr std::size_t kAccumulators = 4;

// Adds the partial sums pairwise, in a fixed order that is the same on every path.
LARKSCRIB_NO_RACE_CHECKS inline float sum(const Vec* acc) {
  const Vec v = (acc[0] + acc[2]) + (acc[1] + acc[3]);
  float s[kWidth];
  std::memcpy(s, &v, sizeof s);
  return ((s[0] + s[4]) + (s[2] + s[6])) + ((s[1] + s[5]) + (s[3] + s[7]));
}

LARKSCRIB_NO_RACE_CHECKS inline float dot(const float* x, const float* k) {
  Vec acc[kAccumulators] = {};
  for (std::size_t j = 0; j < kTaps; j += kWidth * kAccumulators) {
    for (std::size_t a = 0; a < kAccumulators; ++a) {
      Vec xv, kv;
      std::memcpy(&xv, x + j + a * kWidth, sizeof xv);
      std::memcpy(&kv, k + j + a * kWidth, sizeof kv);
      acc[a] += xv * kv;
    }
  }
  return sum(acc);
}

inline float dot_interpolated(const float* x, const float* t0, float weight) {
  const float y0 = dot(x, t0);
  return y0 + weight * (dot(x, t0 + kTaps) - y0);
}

// Where the next output lies: `reference` is the newest input its filter reaches, `phase`
// how far past it the output sits, in units of 1 / `phases` of an input sample. Output k
// lies at input position k * source / target - 128: the filter's delay is kept.
struct Cursor {
  std::uint64_t reference = 0;
  std::uint64_t phase = 0;
  std::uint64_t phases;      // target rate / gcd
  std::uint64_t whole_step;  // source / target, whole samples
  std::uint64_t phase_step;  // and the remainder, in phases
};

// Writes every output whose reference input lies in the current chunk; `buffer` starts at
// input `first_input - kHistory` and ends at `end_input`.
template <class Filter>
inline std::size_t run_chunk(const float* buffer, std::uint64_t first_input,
                             std::uint64_t end_input, Cursor& c, Filter filter, float* out) {
  std::size_t written = 0;
  while (c.reference < end_input) {
    out[written++] = filter(buffer + (c.reference - first_input), c.phase);
    c.reference += c.whole_step;
    c.phase += c.phase_step;
    if (c.phase >= c.phases) {
      c.phase -= c.phases;
      ++c.reference;
    }
  }
  return written;
}

LARKSCRIB_MULTIVERSION
std::size_t filter_by_phase(const float* buffer, std::uint64_t first_input, std::uint64_t end_input,
                            Cursor& c, const float* phase_filters, float* out) {
  return run_chunk(
      buffer, first_input, end_input, c,
      [phase_filters](const float* x, std::uint64_t phase) {
        return dot(x, phase_filters + phase * kTaps);
      },
      out);
}

LARKSCRIB_MULTIVERSION
std::size_t filter_interpolated(const float* buffer, std::uint64_t first_input,
                                std::uint64_t end_input, Cursor& c, const float* table,
                                float* out) {
  const double rows_per_phase = static_cast<double>(kOversampling) / c.phases;
  return run_chunk(
      buffer, first_input, end_input, c,
      [table, rows_per_phase](const float* x, std::uint64_t phase) {
        const double position = phase * rows_per_phase;
        const auto row = static_cast<std::size_t>(position);
        const auto weight = static_cast<float>(position - row);
        return dot_interpolated(x, table + row * kTaps, weight);
      },
      out);
}

}  // namespace

// Streams chunks of at most `capacity` samples through the filter.
class Resampler::Converter {
 public:
  Converter(std::uint32_t source_rate, std::uint32_t target_rate, std::size_t capacity)
      : table_(
            build_table(kCutoff * std::min(1.0, static_cast<double>(target_rate) / source_rate))),
        buffer_(kHistory + capacity, 0.0f) {
    const std::uint64_t common = std::gcd(source_rate, target_rate);
    const std::uint64_t source = source_rate / common;
    cursor_.phases = target_rate / common;
    cursor_.whole_step = source / cursor_.phases;
    cursor_.phase_step = source % cursor_.phases;
    if (cursor_.phases <= kMaxCachedPhases) phase_filters_ = build_phase_filters();
  }

  // `input` holds one chunk, at most `capacity` samples.
  void process(std::span<const float> input, std::vector<float>& out) {
    const std::size_t length = input.size();
    std::copy(input.begin(), input.end(), buffer_.begin() + kHistory);
    const std::size_t before = out.size();
    out.resize(before + max_outputs(length));
    float* dest = out.data() + before;
    const std::uint64_t end = consumed_ + length;
    const std::size_t written =
        phase_filters_.empty()
            ? filter_interpolated(buffer_.data(), consumed_, end, cursor_, table_.data(), dest)
            : filter_by_phase(buffer_.data(), consumed_, end, cursor_, phase_filters_.data(), dest);
    out.resize(before + written);
    const auto history = buffer_.begin() + static_cast<std::ptrdiff_t>(length);
    std::copy(history, history + kHistory, buffer_.begin());
    consumed_ = end;
  }

  std::size_t max_outputs(std::size_t inputs) const {
    return inputs * cursor_.phases / (cursor_.whole_step * cursor_.phases + cursor_.phase_step) + 1;
  }

 private:
  // The interpolated filter of each phase, computed once instead of for every output.
  std::vector<float> build_phase_filters() const {
    std::vector<float> filters(cursor_.phases * kTaps);
    for (std::size_t phase = 0; phase < cursor_.phases; ++phase) {
      const std::size_t scaled = phase * kOversampling;
      const std::size_t row = scaled / cursor_.phases;
      const float weight = static_cast<float>(scaled % cursor_.phases) / cursor_.phases;
      const float* t0 = &table_[row * kTaps];
      const float* t1 = t0 + kTaps;
      for (std::size_t j = 0; j < kTaps; ++j) {
        filters[phase * kTaps + j] = t0[j] + weight * (t1[j] - t0[j]);
      }
    }
    return filters;
  }

  std::vector<float> table_;
  std::vector<float> phase_filters_;
  std::vector<float> buffer_;
  std::uint64_t consumed_ = 0;
  Cursor cursor_;
};

Resampler::Resampler(std::uint32_t source_rate, std::uint32_t target_rate) {
  if (source_rate == target_rate) return;
  if (source_rate == 0 || target_rate == 0) {
    throw std::invalid_argument("Failed to create resampler");
  }
  converter_ = std::make_unique<Converter>(source_rate, target_rate, kMaxChunk);
  pending_.reserve(kMaxChunk);
}

Resampler::~Resampler() = default;
Resampler::Resampler(Resampler&&) noexcept = default;
Resampler& Resampler::operator=(Resampler&&) noexcept = default;

void Resampler::push(std::span<const float> samples, std::vector<float>& out) {
  if (!converter_) {
    out.insert(out.end(), samples.begin(), samples.end());
    return;
  }
  while (!samples.empty()) {
    const std::size_t taken = std::min(kMaxChunk - pending_.size(), samples.size());
    pending_.insert(pending_.end(), samples.begin(), samples.begin() + taken);
    samples = samples.subspan(taken);
    if (pending_.size() < kMaxChunk) break;
    converter_->process(pending_, out);
    pending_.clear();
    converted_any_ = true;
  }
}

void Resampler::finish(std::vector<float>& out) {
  if (!converter_ || pending_.empty()) return;
  // Fewer samples than one chunk in all are one chunk of their own length; otherwise the last
  // chunk is filled up with zeros.
  if (converted_any_) pending_.resize(kMaxChunk, 0.0f);
  converter_->process(pending_, out);
  pending_.clear();
}

std::vector<float> resample(std::span<const float> samples, std::uint32_t source_rate,
                            std::uint32_t target_rate) {
  if (source_rate == target_rate) return {samples.begin(), samples.end()};
  if (samples.empty()) return {};
  Resampler resampler(source_rate, target_rate);
  std::vector<float> out;
  // Room for the converted samples and the tail of the padded last chunk.
  out.reserve(
      static_cast<std::size_t>(static_cast<double>(samples.size()) * target_rate / source_rate) +
      kMaxChunk);
  resampler.push(samples, out);
  resampler.finish(out);
  return out;
}

}  // namespace larkscrib
