#pragma once
// The recording's file: a mono 16-bit PCM WAV with the canonical 44-byte header.

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.h"

namespace larkscrib {

// Creates `path` anew (mode 0600; a file or link already there is replaced, never followed)
// and writes `samples` at `sample_rate`. The error is the system's text for the step that
// failed; a failure while writing leaves the file as far as written.
Result<void> write_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                       std::uint32_t sample_rate);

}  // namespace larkscrib
