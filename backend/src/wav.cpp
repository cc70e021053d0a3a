/*
 * Walks the upload chunk by chunk from byte 12, just after the RIFF head. Chunks are views into
 * the caller's bytes, and samples are copied out once, at the first data chunk, using the format
 * read before it. Chunks with other ids are stepped over.
 */
#include "wav.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace larkscrib::backend {
namespace {

constexpr std::uint16_t kFormatPcm = 1;

// Little-endian, so the highest byte goes in first: 80 3E 00 00 gives 0x3E80, or 16000. The range
// is not checked here; callers make sure that offset + width fits.
std::uint32_t read_le(std::string_view bytes, std::size_t offset, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
  return value;
}

struct Chunk {
  std::string_view id;
  std::string_view body;
};

// The chunk at `offset`, or none when not even its 8-byte head fits.
std::optional<Chunk> chunk_at(std::string_view bytes, std::size_t offset) {
  // Testing the length first keeps size() - 8 from wrapping round to a huge number.
  if (bytes.size() < 8 || offset > bytes.size() - 8) return std::nullopt;
  const std::size_t size = read_le(bytes, offset + 4, 4);
  const std::size_t available = bytes.size() - offset - 8;
  return Chunk{bytes.substr(offset, 4), bytes.substr(offset + 8, std::min(size, available))};
}

Result<void> read_format(std::string_view body, PcmAudio& audio) {
  if (body.size() < 16) return fail("the fmt chunk is too short");
  const auto format = static_cast<std::uint16_t>(read_le(body, 0, 2));
  if (format != kFormatPcm) return fail(fmt::format("audio format {} is not PCM", format));
  audio.channels = static_cast<std::uint16_t>(read_le(body, 2, 2));
  audio.sample_rate = read_le(body, 4, 4);
  audio.bits_per_sample = static_cast<std::uint16_t>(read_le(body, 14, 2));
  return {};
}

void read_samples(std::string_view body, PcmAudio& audio) {
  // Other widths leave the samples empty, yet parsing still succeeds.
  if (audio.bits_per_sample != 16) return;
  audio.samples.resize(body.size() / 2);
  for (std::size_t i = 0; i < audio.samples.size(); ++i)
    audio.samples[i] = static_cast<std::int16_t>(read_le(body, 2 * i, 2));
}

}  // namespace

Result<PcmAudio> parse_wav(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    return fail("not a RIFF/WAVE file");
  PcmAudio audio;
  bool have_format = false;
  for (std::size_t offset = 12;;) {
    const auto chunk = chunk_at(bytes, offset);
    if (!chunk) return fail(have_format ? "no data chunk" : "no fmt chunk");
    if (chunk->id == "fmt ") {
      if (auto format = read_format(chunk->body, audio); !format) return fail(format.error());
      have_format = true;
    } else if (chunk->id == "data") {
      if (!have_format) return fail("the data chunk comes before the fmt chunk");
      read_samples(chunk->body, audio);
      return audio;
    }
    // A 5-byte body advances by 14. Even an empty chunk moves the offset by 8, so the walk ends.
    offset += 8 + chunk->body.size() + (chunk->body.size() % 2);  // chunks are word-aligned
  }
}

}  // namespace larkscrib::backend
