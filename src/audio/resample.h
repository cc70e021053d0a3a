#pragma once
// Sample-rate conversion of a finished mono capture with a windowed-sinc filter.

#include <cstdint>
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

}  // namespace larkscrib
