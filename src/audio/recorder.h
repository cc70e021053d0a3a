#pragma once
// One dictation from the default microphone: mono mix, live input level, the capture loop
// with its stop conditions, and the 16 kHz WAV file.

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "audio/api_error.h"
#include "common/result.h"
#include "platform/audio_input.h"

namespace larkscrib {

inline constexpr float LEVEL_PEAK_FLOOR = 0.005f;
inline constexpr float LEVEL_PEAK_DECAY = 0.997f;
inline constexpr float LEVEL_NOISE_GATE = 0.002f;
inline constexpr float SPEECH_RMS_THRESHOLD = 0.03f;
inline constexpr std::uint32_t TARGET_SAMPLE_RATE = 16000;
inline constexpr float MIN_RECORDING_SECS = 1.5f;
inline constexpr std::chrono::milliseconds CAPTURE_POLL_INTERVAL{10};

struct RecorderConfig {
  std::filesystem::path output_path;      // created or replaced; returned on success
  std::uint64_t max_duration_secs = 0;    // compared with the whole seconds elapsed
  std::uint64_t silence_duration_ms = 0;  // used only with auto_silence
  float min_duration_secs = MIN_RECORDING_SECS;
  bool auto_silence = false;
};

// The live input level from 0 to 1, written by the capture thread and read by the level
// publisher: one 32-bit atomic holding the float's bit pattern.
class LevelCell {
 public:
  void store(float level) { bits_.store(std::bit_cast<std::uint32_t>(level)); }
  float load() const { return std::bit_cast<float>(bits_.load()); }

 private:
  std::atomic<std::uint32_t> bits_{0};
};

// The temporary recording file: "larkscrib-recording.wav" in the user's private runtime folder
// (a dictation is private; a shared temporary folder would let others read, block or redirect
// it). The error is the folder's when it cannot be trusted.
Result<std::filesystem::path> recording_file_path();

// Deletes the temporary recording file when something exists there; ignores every failure.
void remove_recording_file();

// A written capture: the file and the 16 kHz samples it holds, kept so that the steps after the
// capture need not read the file back. `samples` is empty when only the file is known.
struct Recording {
  std::filesystem::path path;
  std::shared_ptr<const std::vector<std::int16_t>> samples{};
};

// What a capture ends with: the written recording or the error.
using RecordOutcome = std::variant<Recording, ApiError>;

// Time as the capture loop sees it; tests drive it by hand.
class CaptureClock {
 public:
  virtual ~CaptureClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// Real time: the steady clock and the thread's own sleep.
CaptureClock& steady_capture_clock();

// The microphone lost during a capture: the running stream failed (its device was removed, the
// sound server went away), with the system's text.
struct InputLost {
  std::string error;
};

// Records from `input`'s default device until `stop_flag` is set, `max_duration_secs` pass,
// with auto_silence speech has been followed by `silence_duration_ms` of silence, or the stream
// fails; then writes the capture at 16 kHz to `config.output_path`. The samples are converted to
// 16 kHz while recording, at every pass of the capture loop, so only the last block is left
// after the stop. A failed stream ends the capture like a stop, keeping what came before it, and
// is reported in `lost`. Blocking. Captures shorter in wall-clock time than `min_duration_secs`
// give AudioTooShort; every other failure is Network with its text. A device rate of 0 throws.
RecordOutcome record_audio(platform::AudioInput& input, const RecorderConfig& config,
                           const std::atomic<bool>& stop_flag, LevelCell& level);
RecordOutcome record_audio(platform::AudioInput& input, const RecorderConfig& config,
                           const std::atomic<bool>& stop_flag, LevelCell& level,
                           CaptureClock& clock);
RecordOutcome record_audio(platform::AudioInput& input, const RecorderConfig& config,
                           const std::atomic<bool>& stop_flag, LevelCell& level,
                           CaptureClock& clock, std::optional<InputLost>& lost);

// The pieces of the capture, exposed for their tests.

// Mono samples that arrived since the capture loop's last pass, handed from the capture thread
// (which appends) to the capture loop (which takes them all at once, leaving its emptied
// storage for the next ones, so appends rarely allocate). A failed append poisons it: later
// chunks are dropped and the capture ends with an error.
struct SampleBuffer {
  std::mutex mutex;
  std::vector<float> samples;
  bool poisoned = false;
};

// Adaptive-peak level meter: a chunk's RMS relative to the recent peak.
class LevelMeter {
 public:
  // The level of one chunk of mono samples (not empty).
  float update(std::span<const float> mono);
  float peak() const { return peak_; }

 private:
  float peak_ = LEVEL_PEAK_FLOOR;
};

// What the data callbacks share: the level cell, the meter, the buffer and the channel count.
struct CaptureSink {
  LevelCell& level;
  SampleBuffer& buffer;
  std::uint16_t channels;  // at least 1
  LevelMeter meter;
  std::vector<float> mono;  // reused for every chunk
};

float i16_to_f32(std::int16_t sample);
float u16_to_f32(std::uint16_t sample);
// Clamps to [-1, 1], scales by 32767 and truncates toward zero; NaN gives 0.
std::int16_t f32_to_i16(float sample);

// Mix interleaved frames down to one channel: each frame's samples summed in channel order
// and divided by the channel count, also for a shorter last frame. `out` is replaced.
void downmix_i16(std::span<const std::int16_t> chunk, std::uint16_t channels,
                 std::vector<float>& out);
void downmix_u16(std::span<const std::uint16_t> chunk, std::uint16_t channels,
                 std::vector<float>& out);
void downmix_f32(std::span<const float> chunk, std::uint16_t channels, std::vector<float>& out);

void on_input_data_i16(std::span<const std::int16_t> chunk, CaptureSink& sink);
void on_input_data_u16(std::span<const std::uint16_t> chunk, CaptureSink& sink);
void on_input_data_f32(std::span<const float> chunk, CaptureSink& sink);

// A failure of the running stream, handed from the capture thread to the capture loop, which
// ends at its next pass. The first failure is kept.
class StreamFailure {
 public:
  void report(const std::string& error);
  bool failed() const { return failed_.load(); }
  std::string error() const;

 private:
  std::atomic<bool> failed_{false};
  mutable std::mutex mutex_;
  std::string error_;
};

// Logs the stream's failure and ends the capture.
void on_stream_error(const std::string& error, StreamFailure& failure);

}  // namespace larkscrib
