#include "audio/recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <thread>

#include "audio/resample.h"
#include "fakes/block_on.h"
#include "fakes/fake_audio_input.h"
#include "fakes/temp_folder.h"

namespace larkscrib {
namespace {

namespace fs = std::filesystem;
using fakes::FakeAudioInput;
using platform::SampleFormat;
using std::chrono::milliseconds;
using ::testing::ElementsAre;

TEST(SampleConversion, MapsEachFormatToFloatAndBack) {
  EXPECT_FLOAT_EQ(i16_to_f32(32767), 1.0f);
  EXPECT_FLOAT_EQ(i16_to_f32(-32768), -32768.0f / 32767.0f);  // about -1.0000305
  EXPECT_FLOAT_EQ(i16_to_f32(0), 0.0f);
  EXPECT_FLOAT_EQ(u16_to_f32(0), -1.0f);
  EXPECT_FLOAT_EQ(u16_to_f32(65535), 1.0f);
  EXPECT_NEAR(u16_to_f32(32768), 0.0000153f, 0.0000005f);
  EXPECT_GT(u16_to_f32(32768), 0.0f);

  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {
      {1.5f, 32767},
      {-2.0f, -32767},
      {1.0f, 32767},
      {-1.0f, -32767},
      {0.99999f, 32766},  // 32766.67 is cut, not rounded
      {-0.5f, -16383},
      {0.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
  };
  for (const Case& c : cases) EXPECT_EQ(f32_to_i16(c.in), c.out) << c.in;
}

TEST(Downmix, AveragesEachFrameOverTheChannelCount) {
  std::vector<float> mono;
  downmix_f32(std::vector<float>{0.2f, 0.4f, -1.0f, 0.5f}, 2, mono);
  EXPECT_THAT(mono, ElementsAre(::testing::FloatEq(0.3f), ::testing::FloatEq(-0.25f)));

  // A shorter last frame is still divided by the full channel count.
  downmix_f32(std::vector<float>{0.2f, 0.4f, 0.6f}, 2, mono);
  EXPECT_THAT(mono, ElementsAre(::testing::FloatEq(0.3f), ::testing::FloatEq(0.3f)));

  downmix_i16(std::vector<std::int16_t>{32767, 32767, -32767, 100}, 3, mono);
  EXPECT_THAT(mono,
              ElementsAre(::testing::FloatEq(1.0f / 3), ::testing::FloatEq(100.0f / 32767 / 3)));

  downmix_u16(std::vector<std::uint16_t>{0, 65535}, 1, mono);
  EXPECT_THAT(mono, ElementsAre(-1.0f, 1.0f));
}

class DataCallback : public ::testing::Test {
 protected:
  void deliver(float value, std::size_t count) {
    on_input_data_f32(std::vector<float>(count, value), sink_);
  }

  LevelCell level_;
  SampleBuffer buffer_;
  CaptureSink sink_{level_, buffer_, 1, {}, {}};
};

TEST_F(DataCallback, LevelFollowsTheAdaptivePeak) {
  deliver(0.001f, 480);  // below the noise gate
  EXPECT_EQ(level_.load(), 0.0f);
  EXPECT_FLOAT_EQ(sink_.meter.peak(), LEVEL_PEAK_FLOOR);

  deliver(0.2f, 480);
  EXPECT_FLOAT_EQ(level_.load(), 1.0f);
  EXPECT_NEAR(sink_.meter.peak(), 0.2f, 1e-6);

  deliver(-0.1f, 480);
  EXPECT_NEAR(level_.load(), 0.1f / (0.997f * 0.2f), 1e-5);
  EXPECT_NEAR(sink_.meter.peak(), 0.997f * 0.2f, 1e-6);

  EXPECT_EQ(buffer_.samples.size(), 3u * 480);
}

TEST_F(DataCallback, EmptyChunkLeavesLevelAndPeakAlone) {
  deliver(0.2f, 480);
  on_input_data_f32({}, sink_);
  EXPECT_FLOAT_EQ(level_.load(), 1.0f);
  EXPECT_NEAR(sink_.meter.peak(), 0.2f, 1e-6);
  EXPECT_EQ(buffer_.samples.size(), 480u);
}

TEST_F(DataCallback, PoisonedBufferDropsChunks) {
  buffer_.poisoned = true;
  deliver(0.2f, 480);
  EXPECT_TRUE(buffer_.samples.empty());
  EXPECT_FLOAT_EQ(level_.load(), 1.0f);
}

// Simulated time: every poll of the capture loop advances it and lets the test act (deliver
// audio, set the stop flag) as the device and the user would in that interval.
class SimulatedClock final : public CaptureClock {
 public:
  std::chrono::steady_clock::time_point now() override { return origin_ + elapsed; }
  void sleep_for(milliseconds duration) override {
    elapsed += duration;
    if (on_tick) on_tick(elapsed);
  }

  milliseconds elapsed{0};
  std::function<void(milliseconds)> on_tick;

 private:
  std::chrono::steady_clock::time_point origin_{std::chrono::hours(1)};
};

class RecordAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    config_.output_path = dir_ / "out.wav";
    config_.max_duration_secs = 120;
    config_.silence_duration_ms = 500;
    log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    previous_logger_ = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("test", log_);
    logger->set_level(spdlog::level::debug);
    logger->set_pattern("%l %v");
    spdlog::set_default_logger(logger);
  }

  void TearDown() override { spdlog::set_default_logger(previous_logger_); }

  // A 10 ms chunk of constant value per poll (48 kHz mono float unless configured otherwise),
  // and the stop flag set once `stop_at` has passed.
  void feed(std::function<float(milliseconds)> value, milliseconds stop_at) {
    clock_.on_tick = [this, value, stop_at](milliseconds t) {
      const std::size_t frames = input_.config.sample_rate / 100;
      input_.deliver(std::vector<float>(frames * input_.config.channels, value(t)));
      if (t >= stop_at) stop_ = true;
    };
  }

  RecordOutcome record() { return record_audio(input_, config_, stop_, level_, clock_); }

  static std::string error_of(const RecordOutcome& outcome) {
    const auto* error = std::get_if<ApiError>(&outcome);
    return error ? error->display() : "no error";
  }

  std::vector<std::string> log_lines() const {
    auto lines = log_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }

  static std::vector<std::int16_t> wav_samples(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::int16_t> samples;
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
      samples.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                  static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    }
    return samples;
  }

  testing::TempFolder folder_;  // of this process alone: test runs may overlap
  fs::path dir_;
  FakeAudioInput input_;
  SimulatedClock clock_;
  RecorderConfig config_;
  std::atomic<bool> stop_{false};
  LevelCell level_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_;
  std::shared_ptr<spdlog::logger> previous_logger_;
};

TEST_F(RecordAudio, DeviceFailuresAreNetworkErrorsWithTheirText) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioInput&)> set_up;
    std::string error;
    std::vector<std::string> journal;
  } cases[] = {
      {"no device",
       [](auto& in) { in.has_device = false; },
       "Network error: No input audio device found",
       {"device"}},
      {"no config",
       [](auto& in) { in.config_error = "device gone"; },
       "Network error: Failed to get input config: device gone",
       {"device", "config"}},
      {"no channels",
       [](auto& in) { in.config.channels = 0; },
       "Network error: Failed to get input config: the device reports 0 channels",
       {"device", "config"}},
      {"8-bit",
       [](auto& in) { in.config.format = SampleFormat::U8; },
       "Network error: Unsupported audio sample format",
       {"device", "config"}},
      {"32-bit integer",
       [](auto& in) { in.config.format = SampleFormat::I32; },
       "Network error: Unsupported audio sample format",
       {"device", "config"}},
      {"64-bit float",
       [](auto& in) { in.config.format = SampleFormat::F64; },
       "Network error: Unsupported audio sample format",
       {"device", "config"}},
      {"i16 build",
       [](auto& in) {
         in.config.format = SampleFormat::I16;
         in.build_error = "no memory";
       },
       "Network error: Failed to build i16 stream: no memory",
       {"device", "config", "build i16"}},
      {"u16 build",
       [](auto& in) {
         in.config.format = SampleFormat::U16;
         in.build_error = "no memory";
       },
       "Network error: Failed to build u16 stream: no memory",
       {"device", "config", "build u16"}},
      {"f32 build",
       [](auto& in) { in.build_error = "no memory"; },
       "Network error: Failed to build f32 stream: no memory",
       {"device", "config", "build f32"}},
      {"play",
       [](auto& in) { in.play_error = "device busy"; },
       "Network error: Failed to start stream: device busy",
       {"device", "config", "build f32", "play", "drop"}},
  };
  for (const Case& c : cases) {
    FakeAudioInput input;
    c.set_up(input);
    const auto outcome = record_audio(input, config_, stop_, level_, clock_);
    EXPECT_EQ(error_of(outcome), c.error) << c.name;
    EXPECT_EQ(input.journal(), c.journal) << c.name;
  }
  EXPECT_FALSE(fs::exists(config_.output_path));
}

// A rate the converter cannot take fails as the capture starts, and the stream still goes.
TEST_F(RecordAudio, ZeroDeviceRateThrowsAndDropsTheStream) {
  input_.config = {0, 1, SampleFormat::F32};
  EXPECT_THROW(record(), std::invalid_argument);
  EXPECT_EQ(input_.journal().back(), "drop");
  EXPECT_EQ(clock_.elapsed, milliseconds(0));
  EXPECT_FALSE(fs::exists(config_.output_path));
}

TEST_F(RecordAudio, UnwritableFileIsAWriteError) {
  config_.output_path = dir_ / "missing" / "out.wav";
  feed([](auto) { return 0.1f; }, milliseconds(1600));
#ifdef _WIN32
  const std::string system_text = "Path not found.";
#else
  const std::string system_text = "No such file or directory";
#endif
  EXPECT_EQ(error_of(record()), "Network error: Failed to write WAV: " + system_text);
}

TEST_F(RecordAudio, TooShortIsJudgedByWallClockTime) {
  struct Case {
    milliseconds stop_at;
    std::uint64_t max_duration_secs;
    bool written;
  } cases[] = {
      {milliseconds(1400), 120, false},  // samples exist, but too little time has passed
      {milliseconds(1600), 120, true},
      {milliseconds(5000), 0, false},  // the loop ends on its first pass, before any audio
  };
  for (const Case& c : cases) {
    clock_.elapsed = milliseconds(0);
    stop_ = false;
    config_.max_duration_secs = c.max_duration_secs;
    feed([](auto) { return 0.1f; }, c.stop_at);
    const auto outcome = record();
    if (c.written) {
      EXPECT_EQ(std::get<Recording>(outcome).path, config_.output_path);
    } else {
      ASSERT_TRUE(std::holds_alternative<ApiError>(outcome));
      EXPECT_EQ(std::get<ApiError>(outcome), ApiError::audio_too_short());
    }
  }
  EXPECT_EQ(clock_.elapsed, milliseconds(0));  // max duration 0: no pass slept
}

// Speech for the first second, then quiet. With auto-silence the capture ends at the first
// pass with new samples once 500 ms have passed since the first quiet pass (1010 ms);
// without it the quiet goes on until the stop flag, and the maximum duration ends it.
TEST_F(RecordAudio, StopsOnSilenceAfterSpeechOrOnTheOtherLimits) {
  struct Case {
    bool auto_silence;
    std::function<float(milliseconds)> value;
    std::uint64_t max_duration_secs;
    milliseconds ended_at;
  } cases[] = {
      {true, [](milliseconds t) { return t <= milliseconds(1000) ? 0.1f : 0.001f; }, 120,
       milliseconds(1510)},
      {false, [](milliseconds t) { return t <= milliseconds(1000) ? 0.1f : 0.001f; }, 120,
       milliseconds(4000)},
      {true, [](milliseconds) { return 0.02f; }, 120, milliseconds(4000)},  // nobody speaks
      {true, [](milliseconds) { return 0.02f; }, 3, milliseconds(3000)},
  };
  for (const Case& c : cases) {
    clock_.elapsed = milliseconds(0);
    stop_ = false;
    config_.auto_silence = c.auto_silence;
    config_.max_duration_secs = c.max_duration_secs;
    feed(c.value, milliseconds(4000));
    EXPECT_TRUE(std::holds_alternative<Recording>(record()));
    EXPECT_EQ(clock_.elapsed, c.ended_at) << "auto_silence=" << c.auto_silence;
  }
  EXPECT_THAT(log_lines(), ::testing::Contains("info auto-silence triggered after 1.51s"));
}

TEST_F(RecordAudio, WritesTheMonoMixAtSixteenKilohertz) {
  struct Case {
    std::uint32_t rate;
    std::size_t expected_samples;
  } cases[] = {
      {16000, 160 * 200},  // 2 s of 10 ms chunks, written unchanged
      {48000, 32086},      // converted: 94 chunks of 1024, ceil(96256 / 3)
  };
  for (const Case& c : cases) {
    clock_.elapsed = milliseconds(0);
    stop_ = false;
    input_.config = {c.rate, 2, SampleFormat::F32};
    feed([](auto) { return 0.25f; }, milliseconds(2000));
    ASSERT_TRUE(std::holds_alternative<Recording>(record()));
    const auto samples = wav_samples(config_.output_path);
    EXPECT_EQ(samples.size(), c.expected_samples) << c.rate;
    EXPECT_EQ(samples[samples.size() / 2], f32_to_i16(0.25f)) << c.rate;
  }
  EXPECT_THAT(log_lines(), ::testing::Contains("debug config: rate=48000 ch=2 fmt=F32"));
  EXPECT_FLOAT_EQ(level_.load(), 1.0f);
}

// The loop converts what arrived at every pass, 480 samples at a time across the converter's
// chunks of 1024, so only the held-back part of a chunk and the last block wait for the stop;
// the file and the samples handed on are exactly the one-pass conversion of the whole capture.
TEST_F(RecordAudio, ConvertsWhileRecordingExactlyAsInOnePass) {
  std::vector<float> delivered;
  clock_.on_tick = [this, &delivered](milliseconds t) {
    std::vector<float> chunk(480);
    for (float& sample : chunk) {
      sample = 0.6f * static_cast<float>(std::sin(0.0575 * static_cast<double>(delivered.size())));
      delivered.push_back(sample);
    }
    input_.deliver(chunk);
    if (t >= milliseconds(1700)) stop_ = true;
  };
  const auto outcome = record();
  ASSERT_TRUE(std::holds_alternative<Recording>(outcome)) << error_of(outcome);

  std::vector<std::int16_t> expected;
  for (float sample : resample(delivered, 48000, 16000)) expected.push_back(f32_to_i16(sample));
  const Recording& recording = std::get<Recording>(outcome);
  ASSERT_NE(recording.samples, nullptr);
  EXPECT_EQ(*recording.samples, expected);
  EXPECT_EQ(wav_samples(config_.output_path), expected);
  // 170 blocks: the loop took 169 (79 chunks and 224 samples held back), the last came after.
  EXPECT_THAT(log_lines(), ::testing::Contains(::testing::StartsWith(
                               "debug resampled 48000 Hz to 16000 Hz, the last 704 samples in ")));
}

// A failed stream (its device removed, the sound server gone) ends the capture at the next pass,
// which then goes on as after a stop: what came before is written when it is long enough, and
// the loss is reported. A failure after the stop loses nothing.
TEST_F(RecordAudio, AFailedStreamEndsTheCaptureAsAStopWouldAndReportsTheLoss) {
  constexpr milliseconds kNever{1'000'000};
  struct Case {
    const char* name;
    milliseconds fails_at, stopped_at;
    bool written;
    bool lost;
  } cases[] = {
      {"lost after 2 s of sound", milliseconds(2000), kNever, true, true},
      {"lost after 0.5 s", milliseconds(500), kNever, false, true},
      {"stopped in the same pass", milliseconds(2000), milliseconds(2000), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.elapsed = milliseconds(0);
    stop_ = false;
    fs::remove(config_.output_path);
    clock_.on_tick = [this, c](milliseconds t) {
      if (t <= c.fails_at) input_.deliver(std::vector<float>(480, 0.1f));
      if (t == c.fails_at) input_.report_stream_error("Entity killed");
      if (t >= c.stopped_at) stop_ = true;
    };
    std::optional<InputLost> lost;
    const auto outcome = record_audio(input_, config_, stop_, level_, clock_, lost);

    EXPECT_EQ(clock_.elapsed, c.fails_at) << "the capture went on after the failure";
    EXPECT_EQ(input_.journal().back(), "drop");
    EXPECT_EQ(lost.has_value(), c.lost);
    if (lost) {
      EXPECT_EQ(lost->error, "Entity killed");
    }
    if (c.written) {
      ASSERT_TRUE(std::holds_alternative<Recording>(outcome)) << error_of(outcome);
      EXPECT_NEAR(static_cast<double>(wav_samples(config_.output_path).size()), 32000, 200);
    } else {
      ASSERT_TRUE(std::holds_alternative<ApiError>(outcome));
      EXPECT_EQ(std::get<ApiError>(outcome), ApiError::audio_too_short());
    }
  }
  EXPECT_THAT(log_lines(), ::testing::Contains("error Audio stream error: Entity killed"));
}

// The real clock, with audio arriving on another thread as it does from a device; the user
// stops once some of it has reached the capture, however little time that took.
TEST_F(RecordAudio, StopFlagFromAnotherThreadEndsTheCapture) {
  input_.config = {16000, 1, SampleFormat::I16};
  config_.min_duration_secs = 0;
  std::atomic<bool> feeding{true};
  std::atomic<int> taken{0};
  std::thread device([&] {
    while (feeding) {
      if (input_.deliver(std::vector<std::int16_t>(160, 3000))) ++taken;
      std::this_thread::sleep_for(milliseconds(10));
    }
  });
  std::thread user([&] {
    fakes::wait_until([&] { return taken >= 3; });
    stop_ = true;
  });
  const auto outcome = record_audio(input_, config_, stop_, level_);
  user.join();
  feeding = false;
  device.join();
  ASSERT_TRUE(std::holds_alternative<Recording>(outcome));
  EXPECT_FALSE(wav_samples(config_.output_path).empty());
  EXPECT_EQ(input_.journal().back(), "drop");
}

}  // namespace
}  // namespace larkscrib
