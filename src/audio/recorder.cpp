#include "audio/recorder.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

#include "audio/resample.h"
#include "audio/wav.h"
#include "common/elapsed.h"
#include "platform/folders.h"

namespace larkscrib {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

class SteadyClock final : public CaptureClock {
 public:
  steady_clock::time_point now() override { return steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

template <class T, class Convert>
void downmix(std::span<const T> chunk, std::uint16_t channels, std::vector<float>& out,
             Convert convert) {
  out.clear();
  if (channels == 1) {
    out.reserve(chunk.size());
    for (T sample : chunk) out.push_back(convert(sample));
    return;
  }
  out.reserve((chunk.size() + channels - 1) / channels);
  for (std::size_t start = 0; start < chunk.size(); start += channels) {
    const std::size_t end = std::min(start + channels, chunk.size());
    float sum = 0.0f;
    for (std::size_t i = start; i < end; ++i) sum += convert(chunk[i]);
    out.push_back(sum / static_cast<float>(channels));
  }
}

float rms(std::span<const float> samples) {
  float sum = 0.0f;
  for (float s : samples) sum += s * s;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

void append(SampleBuffer& buffer, std::span<const float> mono) {
  std::lock_guard lock(buffer.mutex);
  if (buffer.poisoned) return;
  try {
    buffer.samples.insert(buffer.samples.end(), mono.begin(), mono.end());
  } catch (const std::bad_alloc&) {
    buffer.poisoned = true;
  }
}

// Publishes the chunk's level and keeps its samples.
void accept(CaptureSink& sink) {
  if (sink.mono.empty()) return;
  sink.level.store(sink.meter.update(sink.mono));
  append(sink.buffer, sink.mono);
}

struct ChosenCallback {
  platform::DataCallback callback;
  const char* format;  // as the build error names it
};

// The data callback for the device's sample format, or none for a format it cannot read.
std::optional<ChosenCallback> data_callback(platform::SampleFormat format, CaptureSink& sink) {
  switch (format) {
    case platform::SampleFormat::I16:
      return ChosenCallback{platform::I16Callback([&sink](auto c) { on_input_data_i16(c, sink); }),
                            "i16"};
    case platform::SampleFormat::U16:
      return ChosenCallback{platform::U16Callback([&sink](auto c) { on_input_data_u16(c, sink); }),
                            "u16"};
    case platform::SampleFormat::F32:
      return ChosenCallback{platform::F32Callback([&sink](auto c) { on_input_data_f32(c, sink); }),
                            "f32"};
    default:
      return std::nullopt;
  }
}

using BuiltStream = std::variant<std::unique_ptr<platform::InputStream>, ApiError>;

BuiltStream build_stream(platform::InputDevice& device, const platform::InputConfig& config,
                         CaptureSink& sink) {
  auto chosen = data_callback(config.format, sink);
  if (!chosen) return ApiError::network("Unsupported audio sample format");
  auto built = device.build_input_stream(config, std::move(chosen->callback), on_stream_error);
  if (!built) {
    return ApiError::network(
        fmt::format("Failed to build {} stream: {}", chosen->format, built.error()));
  }
  return std::move(built).value();
}

// Speech followed by enough silence, judged on the samples that arrived since the last pass.
class SilenceWatch {
 public:
  SilenceWatch(std::chrono::milliseconds limit, steady_clock::time_point start)
      : limit_(limit), start_(start) {}

  bool silence_after_speech(SampleBuffer& buffer, steady_clock::time_point now) {
    std::lock_guard lock(buffer.mutex);
    if (buffer.poisoned) return false;
    const std::size_t length = buffer.samples.size();
    if (length > examined_) {
      const float level = rms(std::span(buffer.samples).subspan(examined_));
      if (level >= SPEECH_RMS_THRESHOLD) {
        speech_seen_ = true;
        silent_ = false;
      } else if (speech_seen_) {
        if (!silent_) {
          silent_ = true;
          silence_start_ = now;
        } else if (now - silence_start_ >= limit_) {
          spdlog::info("auto-silence triggered after {}s",
                       std::chrono::duration<float>(now - start_).count());
          return true;
        }
      }
    }
    examined_ = length;
    return false;
  }

 private:
  std::chrono::milliseconds limit_;
  steady_clock::time_point start_;
  bool speech_seen_ = false;
  bool silent_ = false;  // since silence_start_
  steady_clock::time_point silence_start_;
  std::size_t examined_ = 0;
};

void capture_loop(const RecorderConfig& config, const std::atomic<bool>& stop_flag,
                  SampleBuffer& buffer, CaptureClock& clock, steady_clock::time_point start) {
  SilenceWatch silence(std::chrono::milliseconds(config.silence_duration_ms), start);
  for (;;) {
    if (stop_flag.load()) return;
    const auto now = clock.now();
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start);
    if (static_cast<std::uint64_t>(whole_seconds.count()) >= config.max_duration_secs) return;
    if (config.auto_silence && silence.silence_after_speech(buffer, now)) return;
    clock.sleep_for(CAPTURE_POLL_INTERVAL);
  }
}

// Resamples to 16 kHz when needed and writes the 16-bit file.
RecordOutcome write_capture(const RecorderConfig& config, std::vector<float> samples,
                            std::uint32_t rate) {
  const auto begin = steady_clock::now();
  if (rate != TARGET_SAMPLE_RATE) samples = resample(samples, rate, TARGET_SAMPLE_RATE);
  const double resampling_ms = ms_since(begin);
  const auto writing = steady_clock::now();
  std::vector<std::int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(), f32_to_i16);
  if (auto written = write_wav(config.output_path, pcm, TARGET_SAMPLE_RATE); !written) {
    return ApiError::network(fmt::format("Failed to write WAV: {}", written.error()));
  }
  spdlog::debug("resampled {} Hz to {} Hz in {:.1f} ms, WAV of {} samples written in {:.1f} ms",
                rate, TARGET_SAMPLE_RATE, resampling_ms, pcm.size(), ms_since(writing));
  return config.output_path;
}

}  // namespace

float i16_to_f32(std::int16_t sample) { return static_cast<float>(sample) / 32767.0f; }

float u16_to_f32(std::uint16_t sample) {
  return (static_cast<float>(sample) / 65535.0f) * 2.0f - 1.0f;
}

std::int16_t f32_to_i16(float sample) {
  if (std::isnan(sample)) return 0;
  return static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
}

void downmix_i16(std::span<const std::int16_t> chunk, std::uint16_t channels,
                 std::vector<float>& out) {
  downmix(chunk, channels, out, i16_to_f32);
}

void downmix_u16(std::span<const std::uint16_t> chunk, std::uint16_t channels,
                 std::vector<float>& out) {
  downmix(chunk, channels, out, u16_to_f32);
}

void downmix_f32(std::span<const float> chunk, std::uint16_t channels, std::vector<float>& out) {
  downmix(chunk, channels, out, [](float s) { return s; });
}

float LevelMeter::update(std::span<const float> mono) {
  const float chunk_rms = rms(mono);
  // fmax and fmin keep a NaN chunk from reaching the peak or the published level.
  peak_ = std::fmax(peak_ < chunk_rms ? chunk_rms : LEVEL_PEAK_DECAY * peak_, LEVEL_PEAK_FLOOR);
  if (chunk_rms < LEVEL_NOISE_GATE) return 0.0f;
  return std::fmin(chunk_rms / peak_, 1.0f);
}

void on_input_data_i16(std::span<const std::int16_t> chunk, CaptureSink& sink) {
  downmix_i16(chunk, sink.channels, sink.mono);
  accept(sink);
}

void on_input_data_u16(std::span<const std::uint16_t> chunk, CaptureSink& sink) {
  downmix_u16(chunk, sink.channels, sink.mono);
  accept(sink);
}

void on_input_data_f32(std::span<const float> chunk, CaptureSink& sink) {
  downmix_f32(chunk, sink.channels, sink.mono);
  accept(sink);
}

void on_stream_error(const std::string& error) { spdlog::error("Audio stream error: {}", error); }

Result<fs::path> recording_file_path() {
  auto folder = platform::private_runtime_dir();
  if (!folder) return fail(folder.error());
  return *folder / "larkscrib-recording.wav";
}

void remove_recording_file() {
  std::error_code error;
  const auto path = recording_file_path();
  if (!path) return;
  const fs::file_status status = fs::symlink_status(*path, error);
  if (error || !fs::exists(status) || fs::is_directory(status)) return;
  fs::remove(*path, error);
}

RecordOutcome record_audio(platform::AudioInput& input, const RecorderConfig& config,
                           const std::atomic<bool>& stop_flag, LevelCell& level) {
  SteadyClock clock;
  return record_audio(input, config, stop_flag, level, clock);
}

RecordOutcome record_audio(platform::AudioInput& input, const RecorderConfig& config,
                           const std::atomic<bool>& stop_flag, LevelCell& level,
                           CaptureClock& clock) {
  SampleBuffer buffer;
  spdlog::info("getting default input device…");
  const auto device = input.default_input_device();
  if (!device) return ApiError::network("No input audio device found");
  spdlog::info("got input device");

  const auto device_config = device->default_input_config();
  if (!device_config) {
    return ApiError::network(fmt::format("Failed to get input config: {}", device_config.error()));
  }
  const platform::InputConfig& stream_config = *device_config;
  spdlog::debug("config: rate={} ch={} fmt={}", stream_config.sample_rate, stream_config.channels,
                platform::sample_format_name(stream_config.format));
  // The mono mix divides every chunk into frames of this many samples.
  if (stream_config.channels == 0) {
    return ApiError::network("Failed to get input config: the device reports 0 channels");
  }

  CaptureSink sink{level, buffer, stream_config.channels, {}, {}};
  auto built = build_stream(*device, stream_config, sink);
  if (auto* error = std::get_if<ApiError>(&built)) return std::move(*error);
  auto stream = std::get<std::unique_ptr<platform::InputStream>>(std::move(built));

  spdlog::info("stream built, calling play()…");
  if (auto played = stream->play(); !played) {
    return ApiError::network(fmt::format("Failed to start stream: {}", played.error()));
  }
  spdlog::info("stream playing");

  const auto start = clock.now();
  capture_loop(config, stop_flag, buffer, clock, start);
  spdlog::info("recording loop done, dropping stream…");
  const auto loop_done = steady_clock::now();
  stream.reset();
  const float elapsed = std::chrono::duration<float>(clock.now() - start).count();

  std::vector<float> samples;
  {
    std::lock_guard lock(buffer.mutex);
    if (buffer.poisoned) return ApiError::network("Failed to lock sample buffer");
    samples = std::move(buffer.samples);
  }
  spdlog::debug("capture stopped in {:.1f} ms: {} samples at {} Hz", ms_since(loop_done),
                samples.size(), stream_config.sample_rate);
  if (samples.empty() || config.min_duration_secs > elapsed) return ApiError::audio_too_short();
  return write_capture(config, std::move(samples), stream_config.sample_rate);
}

}  // namespace larkscrib
