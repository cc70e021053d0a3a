/*
 * Records the default microphone to a 16-bit mono file. The stream's callbacks mix a chunk to
 * mono, publish its level and append it to a locked buffer. Meanwhile the capture loop keeps
 * swapping that buffer out and resampling what arrived, until a stop request, a stream failure,
 * the time limit or silence after speech ends it. Then the stream is dropped, the last samples are
 * taken and converted, and the file is written. The same converted samples are returned in memory
 * along with the path.
 */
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
  // Clearing keeps the storage, so callbacks that pass the same vector again seldom allocate.
  out.clear();
  if (channels == 1) {
    out.reserve(chunk.size());
    for (T sample : chunk) out.push_back(convert(sample));
    return;
  }
  // Rounded up to leave room for an incomplete frame: 5 samples in 2 channels reserve 3.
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
  // Needs at least one sample, as an empty span would give 0 / 0, which is NaN; accept() and the
  // silence watch return early on empty input.
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

void append(SampleBuffer& buffer, std::span<const float> mono) {
  std::lock_guard lock(buffer.mutex);
  if (buffer.poisoned) return;
  try {
    buffer.samples.insert(buffer.samples.end(), mono.begin(), mono.end());
  } catch (const std::bad_alloc&) {
    // The exception must not pass through the audio callback. Once marked, the buffer takes no
    // more samples, and the recording ends in an error instead of a file with a gap.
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
    // The callback holds a reference to the sink, which therefore has to outlive the stream.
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
                         CaptureSink& sink, StreamFailure& failure) {
  auto chosen = data_callback(config.format, sink);
  if (!chosen) return ApiError::network("Unsupported audio sample format");
  auto built = device.build_input_stream(
      config, std::move(chosen->callback),
      [&failure](const std::string& error) { on_stream_error(error, failure); });
  if (!built) {
    return ApiError::network(
        fmt::format("Failed to build {} stream: {}", chosen->format, built.error()));
  }
  return std::move(built).value();
}

// Moves every sample that arrived since the last call into `taken`, whose emptied storage the
// buffer keeps for the next ones. False when the buffer is poisoned.
bool take_arrived(SampleBuffer& buffer, std::vector<float>& taken) {
  // Done before locking, so the lock covers just a check and a swap and the audio callback is held
  // up briefly at most.
  taken.clear();
  std::lock_guard lock(buffer.mutex);
  if (buffer.poisoned) return false;
  buffer.samples.swap(taken);
  return true;
}

// The capture as 16-bit samples at 16 kHz, converted block by block as the samples arrive.
class Conversion {
 public:
  explicit Conversion(std::uint32_t rate) : resampler_(rate, TARGET_SAMPLE_RATE) {}

  void add(std::span<const float> samples) {
    received_ += samples.size();
    converted_.clear();
    resampler_.push(samples, converted_);
    keep_converted();
  }

  // Converts what the resampler still holds back and hands over the whole recording.
  std::vector<std::int16_t> finish() {
    converted_.clear();
    resampler_.finish(converted_);
    keep_converted();
    // Moves the samples out, so this is the last call made on the object.
    return std::move(pcm_);
  }

  // Counts samples at the device's rate as they came in, not converted ones.
  std::size_t received() const { return received_; }
  std::size_t held_back() const { return resampler_.held_back(); }

 private:
  void keep_converted() {
    const std::size_t before = pcm_.size();
    pcm_.resize(before + converted_.size());
    std::transform(converted_.begin(), converted_.end(), pcm_.begin() + before, f32_to_i16);
  }

  Resampler resampler_;
  std::vector<float> converted_;  // reused for every block
  std::vector<std::int16_t> pcm_;
  std::size_t received_ = 0;
};

// Speech followed by enough silence, judged on the samples that arrived since the last pass.
class SilenceWatch {
 public:
  SilenceWatch(std::chrono::milliseconds limit, steady_clock::time_point start)
      : limit_(limit), start_(start) {}

  // Quiet before any speech does not count. With a limit of 1000 ms and the first quiet pass at
  // 2.1 s, a quiet pass at 3.1 s or later returns true, unless a loud one came between and reset
  // the wait.
  bool silence_after_speech(std::span<const float> arrived, steady_clock::time_point now) {
    // A pass without samples decides nothing, but a silence already begun keeps its start time.
    if (arrived.empty()) return false;
    if (rms(arrived) >= SPEECH_RMS_THRESHOLD) {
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
    return false;
  }

 private:
  std::chrono::milliseconds limit_;
  steady_clock::time_point start_;
  bool speech_seen_ = false;
  bool silent_ = false;  // since silence_start_
  steady_clock::time_point silence_start_;
};

// Each pass takes the samples that arrived since the last one and converts them; a poisoned
// buffer leaves them to the end, which reports it. True when a failed stream ended the loop.
bool capture_loop(const RecorderConfig& config, const std::atomic<bool>& stop_flag,
                  const StreamFailure& failure, SampleBuffer& buffer, Conversion& conversion,
                  CaptureClock& clock, steady_clock::time_point start) {
  SilenceWatch silence(std::chrono::milliseconds(config.silence_duration_ms), start);
  std::vector<float> arrived;
  for (;;) {
    // Tested before the failure, so when both are set the recording counts as stopped and the
    // microphone is not reported lost.
    if (stop_flag.load()) return false;
    if (failure.failed()) return true;
    const auto now = clock.now();
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start);
    // Fractions are cut off: with a limit of 30, a pass at 29.9 s counts as 29 and goes on. A
    // limit of 0 ends the loop before any samples are taken.
    if (static_cast<std::uint64_t>(whole_seconds.count()) >= config.max_duration_secs) {
      return false;
    }
    if (take_arrived(buffer, arrived)) {
      // Converted before the silence test, so the pass that ends the recording keeps its samples.
      conversion.add(arrived);
      if (config.auto_silence && silence.silence_after_speech(arrived, now)) return false;
    }
    clock.sleep_for(CAPTURE_POLL_INTERVAL);
  }
}

// Converts the samples that came after the capture loop's last pass and writes the 16-bit file.
RecordOutcome write_capture(const RecorderConfig& config, Conversion& conversion,
                            std::span<const float> rest, std::uint32_t rate) {
  // Read before add() and finish() change what the resampler holds; used for the log line.
  const std::size_t left = conversion.held_back() + rest.size();
  const auto begin = steady_clock::now();
  conversion.add(rest);
  // Shared and constant, so the returned recording can carry the samples without reading the file
  // back.
  auto pcm = std::make_shared<const std::vector<std::int16_t>>(conversion.finish());
  const double resampling_ms = ms_since(begin);
  const auto writing = steady_clock::now();
  if (auto written = write_wav(config.output_path, *pcm, TARGET_SAMPLE_RATE); !written) {
    return ApiError::network(fmt::format("Failed to write WAV: {}", written.error()));
  }
  spdlog::debug(
      "resampled {} Hz to {} Hz, the last {} samples in {:.1f} ms, WAV of {} samples written in "
      "{:.1f} ms",
      rate, TARGET_SAMPLE_RATE, left, resampling_ms, pcm->size(), ms_since(writing));
  return Recording{config.output_path, std::move(pcm)};
}

}  // namespace

// Dividing by 32767 makes the largest sample exactly 1, while -32768 comes out slightly below -1;
// f32_to_i16 clamps that to -32767.
float i16_to_f32(std::int16_t sample) { return static_cast<float>(sample) / 32767.0f; }

float u16_to_f32(std::uint16_t sample) {
  // Maps 0 to -1 and 65535 to 1; the middle value 32768 lands just above 0.
  return (static_cast<float>(sample) / 65535.0f) * 2.0f - 1.0f;
}

std::int16_t f32_to_i16(float sample) {
  // std::clamp lets NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(sample)) return 0;
  // The conversion cuts towards zero: 0.5 becomes 16383.5 and is stored as 16383.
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

// Gives the chunk's loudness relative to a running peak. A louder chunk becomes the peak at once;
// otherwise the old peak is scaled by the decay factor, with the floor as its lower bound.
float LevelMeter::update(std::span<const float> mono) {
  const float chunk_rms = rms(mono);
  // fmax and fmin keep a NaN chunk from reaching the peak or the published level.
  peak_ = std::fmax(peak_ < chunk_rms ? chunk_rms : LEVEL_PEAK_DECAY * peak_, LEVEL_PEAK_FLOOR);
  // Tested after the peak was updated, so the peak goes on decaying through quiet chunks.
  if (chunk_rms < LEVEL_NOISE_GATE) return 0.0f;
  // A chunk that does not beat the old peak can still exceed the decayed one, so the ratio needs
  // the cap at 1.
  return std::fmin(chunk_rms / peak_, 1.0f);
}

// Calls for one sink must not overlap: its mono storage and meter are used without a lock, and
// just the sample buffer has a mutex.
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

void StreamFailure::report(const std::string& error) {
  std::lock_guard lock(mutex_);
  // The first error is kept. Its text is set before the flag, so a reader that sees the flag finds
  // the text.
  if (failed_.load()) return;
  error_ = error;
  failed_.store(true);
}

std::string StreamFailure::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void on_stream_error(const std::string& error, StreamFailure& failure) {
  spdlog::error("Audio stream error: {}", error);
  failure.report(error);
}

Result<fs::path> recording_file_path() {
  auto folder = platform::private_runtime_dir();
  if (!folder) return fail(folder.error());
  return *folder / "larkscrib-recording.wav";
}

void remove_recording_file() {
  std::error_code error;
  const auto path = recording_file_path();
  if (!path) return;
  // Looks at the entry itself and not at a link's target, so a dangling link is removed too.
  // Directories stay, and failures are ignored.
  const fs::file_status status = fs::symlink_status(*path, error);
  if (error || !fs::exists(status) || fs::is_directory(status)) return;
  fs::remove(*path, error);
}

CaptureClock& steady_capture_clock() {
  static SteadyClock clock;
  return clock;
}

RecordOutcome record_audio(platform::AudioInput& input, const RecorderConfig& config,
                           const std::atomic<bool>& stop_flag, LevelCell& level) {
  return record_audio(input, config, stop_flag, level, steady_capture_clock());
}

RecordOutcome record_audio(platform::AudioInput& input, const RecorderConfig& config,
                           const std::atomic<bool>& stop_flag, LevelCell& level,
                           CaptureClock& clock) {
  // Callers of this form do not learn that the input was lost; they still get the outcome of what
  // was captured.
  std::optional<InputLost> lost;
  return record_audio(input, config, stop_flag, level, clock, lost);
}

// `lost` is set when a stream failure ended the loop and is otherwise left as the caller passed
// it. Samples captured before the failure are still written, so it can be set beside a good
// recording.
RecordOutcome record_audio(platform::AudioInput& input, const RecorderConfig& config,
                           const std::atomic<bool>& stop_flag, LevelCell& level,
                           CaptureClock& clock, std::optional<InputLost>& lost) {
  SampleBuffer buffer;
  StreamFailure failure;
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

  // The buffer, the failure and the sink are declared before the stream, so on an early return the
  // stream is destroyed first, while what its callbacks refer to still exists.
  CaptureSink sink{level, buffer, stream_config.channels, {}, {}};
  auto built = build_stream(*device, stream_config, sink, failure);
  if (auto* error = std::get_if<ApiError>(&built)) return std::move(*error);
  auto stream = std::get<std::unique_ptr<platform::InputStream>>(std::move(built));

  spdlog::info("stream built, calling play()…");
  if (auto played = stream->play(); !played) {
    return ApiError::network(fmt::format("Failed to start stream: {}", played.error()));
  }
  spdlog::info("stream playing");

  const auto start = clock.now();
  Conversion conversion(stream_config.sample_rate);
  // Only a failure that ends the loop loses the microphone; one after a stop loses nothing.
  if (capture_loop(config, stop_flag, failure, buffer, conversion, clock, start)) {
    lost = InputLost{failure.error()};
  }
  spdlog::info("recording loop done, dropping stream…");
  const auto loop_done = steady_clock::now();
  // Dropped before the last take; a callback running after that take could append samples that
  // would be left out of the file.
  stream.reset();
  const float elapsed = std::chrono::duration<float>(clock.now() - start).count();

  std::vector<float> rest;
  if (!take_arrived(buffer, rest)) return ApiError::network("Failed to lock sample buffer");
  spdlog::debug("capture stopped in {:.1f} ms: {} samples at {} Hz", ms_since(loop_done),
                conversion.received() + rest.size(), stream_config.sample_rate);
  // Judged by the clock, not by the number of samples. Returning here comes before any writing, so
  // a capture that is too short leaves the output path untouched.
  if (conversion.received() + rest.size() == 0 || config.min_duration_secs > elapsed) {
    return ApiError::audio_too_short();
  }
  return write_capture(config, conversion, rest, stream_config.sample_rate);
}

}  // namespace larkscrib
