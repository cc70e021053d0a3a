#include "audio/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace larkscrib {
namespace {

std::vector<float> tone(double frequency, double seconds, std::uint32_t rate) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * i / rate));
  }
  return out;
}

// Amplitude of `frequency` in `x` (least-squares fit), ignoring a quarter second at each end
// where the filter fills and drains.
double amplitude(const std::vector<float>& x, double frequency, std::uint32_t rate) {
  const std::size_t margin = rate / 4;
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (std::size_t i = margin; i + margin < x.size(); ++i) {
    const double w = 2 * std::numbers::pi * frequency * i / rate;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s, cc += c * c, sc += s * c, xs += x[i] * s, xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  return std::hypot((xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det);
}

double rms(const std::vector<float>& x, std::uint32_t rate) {
  const std::size_t margin = rate / 4;
  double sum = 0;
  for (std::size_t i = margin; i + margin < x.size(); ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / (x.size() - 2 * margin));
}

TEST(Resample, EqualRatesCopyAndEmptyInputGivesNothing) {
  const std::vector<float> samples{0.5f, -1.5f, 0.25f, 7.0f};
  EXPECT_EQ(resample(samples, 48000, 48000), samples);
  EXPECT_TRUE(resample({}, 48000, 16000).empty());
}

TEST(Resample, ZeroRateCannotBuildTheConverter) {
  const std::vector<float> samples(10, 0.1f);
  EXPECT_THROW(resample(samples, 0, 16000), std::invalid_argument);
}

// The output count shows the chunking: a short input is one chunk of its own length, a longer
// one is cut into chunks of 1024 with the last padded by zeros, and nothing is trimmed.
TEST(Resample, OutputLengthFollowsRatioAndPaddedChunks) {
  struct Case {
    std::uint32_t rate;
    std::size_t count;
    std::size_t expected;
  } cases[] = {
      {48000, 800, 267},      // ceil(800 / 3), no padding
      {48000, 1500, 683},     // two chunks of 1024: ceil(2048 / 3)
      {48000, 48000, 16043},  // 47 chunks: ceil(48128 / 3), about one third
      {44100, 44100, 16347},  // 44 chunks: ceil(45056 * 16000 / 44100)
      {8000, 1000, 2000},     // up-sampling doubles
  };
  for (const Case& c : cases) {
    const std::vector<float> samples(c.count, 0.1f);
    EXPECT_EQ(resample(samples, c.rate, 16000).size(), c.expected)
        << c.rate << " Hz, " << c.count << " samples";
  }
}

// Tones through the filter: pass-band frequencies keep their level, a tone above the new
// Nyquist frequency is removed. 44056 Hz has too many phases for precomputed filters and takes
// the per-output interpolation.
TEST(Resample, KeepsPassBandAndRemovesWhatWouldAlias) {
  struct Case {
    std::uint32_t rate;
    double frequency;
    double min_gain;
    double max_gain;
  } cases[] = {
      {48000, 1000, 0.9999, 1.0001}, {44100, 1000, 0.9999, 1.0001}, {44056, 1000, 0.9999, 1.0001},
      {8000, 1000, 0.9999, 1.0001},  {48000, 7000, 0.97, 1.0},      {48000, 9000, 0.0, 1e-5},
      {44100, 9000, 0.0, 1e-5},      {44056, 9000, 0.0, 1e-5},
  };
  for (const Case& c : cases) {
    const auto out = resample(tone(c.frequency, 2.0, c.rate), c.rate, 16000);
    const double gain = c.frequency < 8000 ? amplitude(out, c.frequency, 16000) / 0.5
                                           : rms(out, 16000) * std::sqrt(2.0) / 0.5;
    EXPECT_GE(gain, c.min_gain) << c.rate << " Hz input, " << c.frequency << " Hz tone";
    EXPECT_LE(gain, c.max_gain) << c.rate << " Hz input, " << c.frequency << " Hz tone";
  }
}

// The filter's delay of 128 input samples stays in the output: an impulse at input 3001 peaks
// at output (3001 + 128) / 3.
TEST(Resample, KeepsTheFilterDelay) {
  std::vector<float> impulse(6000, 0.0f);
  impulse[3001] = 1.0f;
  const auto out = resample(impulse, 48000, 16000);
  const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
  EXPECT_EQ(peak, (3001 + 128) / 3);
}

// Fed block by block as a capture arrives, the conversion gives exactly the one-pass output:
// blocks that straddle chunk boundaries, blocks larger than a chunk, empty blocks, totals
// short of one chunk (converted unpadded) and totals ending on a chunk boundary (no padding).
TEST(Resampler, BlockWiseOutputEqualsTheOnePassOutput) {
  struct Case {
    std::uint32_t rate;
    std::size_t count;
    std::vector<std::size_t> blocks;  // repeated until the input is used up
  } cases[] = {
      {48000, 10000, {480}},        {48000, 10000, {1}},         {48000, 10000, {1023, 2}},
      {48000, 10000, {3000, 0}},    {48000, 4096, {1024}},       {48000, 800, {7}},
      {48000, 1500, {1499, 1}},     {44100, 10000, {441, 1100}}, {44056, 5000, {333}},
      {8000, 3000, {160, 1024, 5}}, {16000, 2000, {480}},
  };
  for (const Case& c : cases) {
    const auto input = tone(440, static_cast<double>(c.count) / c.rate, c.rate);
    ASSERT_EQ(input.size(), c.count);
    Resampler resampler(c.rate, 16000);
    std::vector<float> out;
    for (std::size_t start = 0, i = 0; start < input.size(); ++i) {
      const std::size_t length = std::min(c.blocks[i % c.blocks.size()], input.size() - start);
      resampler.push(std::span(input).subspan(start, length), out);
      start += length;
    }
    resampler.finish(out);
    EXPECT_EQ(out, resample(input, c.rate, 16000))
        << c.rate << " Hz, " << c.count << " samples in blocks of " << c.blocks.front();
  }
}

// Only full chunks are converted before the finish; nothing arrives, nothing comes out.
TEST(Resampler, ConvertsWhenAChunkFillsAndFinishesOnce) {
  Resampler resampler(48000, 16000);
  std::vector<float> out;
  resampler.push(std::vector<float>(1023, 0.1f), out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(resampler.held_back(), 1023u);
  resampler.push(std::vector<float>(1, 0.1f), out);
  EXPECT_EQ(out.size(), 342u);  // ceil(1024 / 3)
  EXPECT_EQ(resampler.held_back(), 0u);
  resampler.finish(out);
  EXPECT_EQ(out.size(), 342u) << "no samples were left for the finish";

  Resampler idle(48000, 16000);
  std::vector<float> none;
  idle.finish(none);
  EXPECT_TRUE(none.empty());
  EXPECT_THROW(Resampler(0, 16000), std::invalid_argument);
  EXPECT_NO_THROW(Resampler(0, 0));
}

}  // namespace
}  // namespace larkscrib
