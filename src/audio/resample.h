#pragma once
// Sample-rate conversion of a mono capture with a windowed-sinc filter, in one pass or block by
// block as the samples arrive.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace larkscrib {

// Converts mono samples from `source_rate` to `target_rate`. The filter has 256 taps and cuts
// off at 0.95 of the lower Nyquist frequency; input is fed in chunks of min(count, 1024) with
// the last chunk padded with zeros, and the output keeps the filter's start-up delay and the
// tail that the padding produces. Equal rates return a copy; an empty input returns nothing.
// A zero rate cannot build the converter and throws std::invalid_argument.
std::vector<float> resample(std::span<const float> samples, std::uint32_t source_rate,
                            std::uint32_t target_rate);

// The same conversion fed as the samples arrive: the output of all pushes and the finish
// together equals resample() over all the samples, however they were split. Work happens
// when a chunk of 1024 fills up, so a push costs nothing until then.
class Resampler {
 public:
  // Throws std::invalid_argument for a zero rate when the rates differ.
  Resampler(std::uint32_t source_rate, std::uint32_t target_rate);
  ~Resampler();
  Resampler(Resampler&&) noexcept;
  Resampler& operator=(Resampler&&) noexcept;

  // Appends to `out` the output of every chunk that `samples` completes.
  void push(std::span<const float> samples, std::vector<float>& out);
  // Appends the output of the samples still held back: the last chunk filled up with zeros, or
  // one chunk of their own length when fewer than 1024 samples arrived in all. Call it once,
  // after the last push.
  void finish(std::vector<float>& out);

  // Samples pushed but not yet converted, waiting for their chunk to fill.
  std::size_t held_back() const { return pending_.size(); }

 private:
  class Converter;
  std::unique_ptr<Converter> converter_;  // none for equal rates
  std::vector<float> pending_;            // samples of the chunk not yet full
  bool converted_any_ = false;
};

}  // namespace larkscrib
