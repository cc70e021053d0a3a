#include "audio/wav.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/private_files.h"

namespace larkscrib {
namespace {

constexpr std::size_t kHeaderSize = 44;
// Samples are converted and written in blocks of this many where they need converting.
constexpr std::size_t kBlock = 4096;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Short writes do not always set errno; they are reported as I/O errors then.
Error system_error(int error) { return fail(std::generic_category().message(error ? error : EIO)); }

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v));
  put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// The header with both size fields 0; `finish` fills them in once the data is written.
std::array<std::uint8_t, kHeaderSize> header(std::uint32_t rate) {
  std::array<std::uint8_t, kHeaderSize> h{};
  auto text = [&h](std::size_t at, const char* four) {
    for (std::size_t i = 0; i < 4; ++i) h[at + i] = static_cast<std::uint8_t>(four[i]);
  };
  text(0, "RIFF");
  text(8, "WAVE");
  text(12, "fmt ");
  put32(&h[16], 16);  // format chunk size
  put16(&h[20], 1);   // PCM
  put16(&h[22], 1);   // channels
  put32(&h[24], rate);
  put32(&h[28], rate * 2);  // bytes per second
  put16(&h[32], 2);         // bytes per frame
  put16(&h[34], 16);        // bits per sample
  text(36, "data");
  return h;
}

// An empty span may have no buffer at all, which fwrite must not be given.
bool write_all(std::FILE* f, const void* data, std::size_t size) {
  return size == 0 || std::fwrite(data, 1, size, f) == size;
}

// Little-endian hosts write the samples as they lie in memory, in one call; others convert
// them in blocks.
Result<void> write_samples(std::FILE* f, std::span<const std::int16_t> samples) {
  if constexpr (std::endian::native == std::endian::little) {
    if (!write_all(f, samples.data(), samples.size_bytes())) return system_error(errno);
    return {};
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t start = 0; start < samples.size(); start += kBlock) {
    const auto block = samples.subspan(start, std::min(kBlock, samples.size() - start));
    bytes.resize(block.size() * 2);
    for (std::size_t i = 0; i < block.size(); ++i) {
      put16(&bytes[2 * i], static_cast<std::uint16_t>(block[i]));
    }
    if (!write_all(f, bytes.data(), bytes.size())) return system_error(errno);
  }
  return {};
}

Result<void> finish(File file, std::uint32_t data_bytes) {
  std::uint8_t size[4];
  put32(size, data_bytes + 36);
  if (std::fseek(file.get(), 4, SEEK_SET) != 0 || !write_all(file.get(), size, 4)) {
    return system_error(errno);
  }
  put32(size, data_bytes);
  if (std::fseek(file.get(), 40, SEEK_SET) != 0 || !write_all(file.get(), size, 4)) {
    return system_error(errno);
  }
  // Closing flushes; a full disk may only show here.
  if (std::fclose(file.release()) != 0) return system_error(errno);
  return {};
}

}  // namespace

Result<void> write_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                       std::uint32_t sample_rate) {
  auto created = platform::create_private_replacing(path);
  if (!created) return fail(created.error());
  File file(*created);
  const auto h = header(sample_rate);
  if (!write_all(file.get(), h.data(), h.size())) return system_error(errno);
  if (auto written = write_samples(file.get(), samples); !written) return written;
  return finish(std::move(file), static_cast<std::uint32_t>(samples.size() * 2));
}

}  // namespace larkscrib
