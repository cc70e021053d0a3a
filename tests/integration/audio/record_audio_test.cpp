// Capture from the headless desktop's PulseAudio fake microphone, with espeak-ng speech played
// into it through the environment's speak command.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "audio/recorder.h"
#include "platform/linux/pulse_audio_input.h"

namespace larkscrib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Wav {
  std::uint32_t rate = 0;
  std::vector<float> samples;

  // Seconds from the first to the last sample louder than `threshold`; 0 when none is.
  double loud_span(float threshold = 0.05f) const {
    const auto loud = [threshold](float x) { return std::fabs(x) > threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) return 0;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    return double(std::distance(first, last.base())) / rate;
  }

  // Seconds after the last sample louder than `threshold`; all of it when none is.
  double quiet_tail(float threshold = 0.05f) const {
    const auto loud = [threshold](float x) { return std::fabs(x) > threshold; };
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    return double(std::distance(samples.rbegin(), last)) / rate;
  }

  // RMS of the loudest half-second window.
  double peak_rms() const {
    double best = 0;
    for (std::size_t start = 0; start < samples.size(); start += 8000) {
      const std::size_t end = std::min(samples.size(), start + 8000);
      double sum = 0;
      for (std::size_t i = start; i < end; ++i) sum += double(samples[i]) * samples[i];
      best = std::max(best, std::sqrt(sum / (end - start)));
    }
    return best;
  }
};

Wav read_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), {}};
  Wav wav;
  if (b.size() < 44) return wav;
  wav.rate = b[24] | b[25] << 8 | b[26] << 16 | std::uint32_t(b[27]) << 24;
  for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
    wav.samples.push_back(static_cast<std::int16_t>(b[i] | b[i + 1] << 8) / 32768.0f);
  }
  return wav;
}

class FakeMicrophone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* run = std::getenv("HL_RUN");
    ASSERT_NE(run, nullptr) << "run inside tests/headless/run.sh";
    dir_ = fs::path(run) / "audio-test";
    fs::create_directories(dir_);
    config_.output_path = dir_ / "recording.wav";
    config_.max_duration_secs = 30;
    config_.silence_duration_ms = 800;
    fs::remove(config_.output_path);
    // A stop flag that ends a capture that would otherwise run on.
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, 25s, [this] { return done_; })) stop_ = true;
    });
  }

  void TearDown() override {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
  }

  // Synthesises `text` and plays it into the fake microphone; returns when the microphone has
  // delivered it. The speech stays in spoken_ for comparison with the recording.
  void speak(const std::string& text) {
    const fs::path wav = dir_ / "say.wav";
    const std::string command = "espeak-ng -v en-us -s 150 -a 200 -w '" + wav.string() + "' '" +
                                text + "' && \"$HL_SPEAK\" -f '" + wav.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    spoken_ = read_wav(wav);
  }

  std::future<RecordOutcome> start_recording() {
    return std::async(std::launch::async,
                      [this] { return record_audio(*input_, config_, stop_, level_); });
  }

  fs::path dir_;
  std::unique_ptr<platform::AudioInput> input_ = platform::make_pulse_audio_input();
  RecorderConfig config_;
  std::atomic<bool> stop_{false};
  LevelCell level_;
  Wav spoken_;

 private:
  std::thread watchdog_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
};

TEST_F(FakeMicrophone, SpeechIsCapturedAndWrittenAtSixteenKilohertz) {
  const auto start = Clock::now();
  auto recording = start_recording();
  std::this_thread::sleep_for(300ms);
  float loudest_level = 0;
  auto meter = std::async(std::launch::async, [&] {
    while (!stop_) {
      loudest_level = std::max(loudest_level, level_.load());
      std::this_thread::sleep_for(50ms);
    }
  });
  speak("The quick brown fox jumps over the lazy dog");
  std::this_thread::sleep_for(300ms);
  stop_ = true;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto outcome = recording.get();
  meter.get();

  ASSERT_TRUE(std::holds_alternative<Recording>(outcome)) << std::get<ApiError>(outcome).display();
  const Wav wav = read_wav(config_.output_path);
  EXPECT_EQ(wav.rate, 16000u);
  // The fake microphone delivers every sample: the file holds all of the speech played and
  // nothing from after the stop, and the speech in it is as long as the speech played.
  EXPECT_GT(wav.samples.size() / 16000.0, double(spoken_.samples.size()) / spoken_.rate);
  EXPECT_LT(wav.samples.size() / 16000.0, seconds + 0.1);
  EXPECT_NEAR(wav.loud_span(), spoken_.loud_span(), 0.05);
  EXPECT_GT(wav.peak_rms(), 0.03);
  EXPECT_GT(loudest_level, 0.5f);
}

TEST_F(FakeMicrophone, AutoSilenceStopsAfterSpeechAndTheConfiguredSilence) {
  config_.auto_silence = true;
  auto recording = start_recording();
  std::this_thread::sleep_for(300ms);
  speak("Hello world, this is a dictation test");
  ASSERT_EQ(recording.wait_for(15s), std::future_status::ready) << "capture did not stop";

  EXPECT_FALSE(stop_) << "the stop flag ended it, not the silence";
  const auto outcome = recording.get();
  ASSERT_TRUE(std::holds_alternative<Recording>(outcome)) << std::get<ApiError>(outcome).display();
  const Wav wav = read_wav(config_.output_path);
  EXPECT_GT(wav.peak_rms(), 0.03);
  // Measured in the recording, not on a clock that a loaded machine stretches: it ends after
  // the configured 800 ms of quiet (espeak-ng's own trailing silence counts towards it), and
  // not long after.
  EXPECT_GT(wav.quiet_tail(), 0.7);
  EXPECT_LT(wav.quiet_tail(), 3.0);
}

TEST_F(FakeMicrophone, StopFlagEndsTheCapture) {
  const auto start = Clock::now();
  auto recording = start_recording();
  // Long enough to pass the minimum length even when connecting the stream takes a second.
  std::this_thread::sleep_for(3s);
  stop_ = true;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_EQ(recording.wait_for(15s), std::future_status::ready) << "the stop flag was ignored";
  const auto outcome = recording.get();
  ASSERT_TRUE(std::holds_alternative<Recording>(outcome)) << std::get<ApiError>(outcome).display();
  const Wav wav = read_wav(config_.output_path);
  // Nothing after the stop: at most what arrived between the start and the flag.
  EXPECT_GT(wav.samples.size() / 16000.0, 1.5);
  EXPECT_LT(wav.samples.size() / 16000.0, seconds + 0.1);
  EXPECT_LT(wav.peak_rms(), 0.003);  // nothing was played: the fake microphone is silent
}

TEST_F(FakeMicrophone, CaptureUnderOneAndAHalfSecondsIsTooShort) {
  auto recording = start_recording();
  std::this_thread::sleep_for(700ms);
  stop_ = true;
  const auto outcome = recording.get();
  ASSERT_TRUE(std::holds_alternative<ApiError>(outcome));
  EXPECT_EQ(std::get<ApiError>(outcome), ApiError::audio_too_short());
  EXPECT_FALSE(fs::exists(config_.output_path));
}

// Microphones whose native format is not 16-bit, and other rates and channel counts: the sound
// server converts, so each records the speech whole at 16 kHz.
class RemappedMicrophone : public FakeMicrophone {
 protected:
  void TearDown() override {
    restore_microphone();
    FakeMicrophone::TearDown();
  }

  static std::string pactl(const std::string& arguments) {
    std::string output;
    if (FILE* pipe = popen(("pactl " + arguments).c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
      pclose(pipe);
    }
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
  }

  // Makes a remap of the fake microphone with `spec` the default source.
  void use_microphone(const std::string& spec) {
    module_ =
        pactl("load-module module-remap-source master=fake_mic source_name=remapped_mic " + spec);
    ASSERT_FALSE(module_.empty()) << spec;
    pactl("set-default-source remapped_mic");
  }

  void restore_microphone() {
    if (module_.empty()) return;
    pactl("set-default-source fake_mic");
    pactl("unload-module " + module_);
    module_.clear();
  }

 private:
  std::string module_;
};

TEST_F(RemappedMicrophone, EveryNativeFormatRecordsTheSpeech) {
  for (const std::string spec :
       {"format=s32le", "rate=44100 channels=2", "format=s24le rate=44100 channels=2", "format=u8",
        "format=ulaw"}) {
    SCOPED_TRACE(spec);
    use_microphone(spec);
    stop_ = false;
    auto recording = start_recording();
    std::this_thread::sleep_for(300ms);
    speak("Hello world");
    std::this_thread::sleep_for(300ms);
    stop_ = true;
    const auto outcome = recording.get();
    restore_microphone();

    ASSERT_TRUE(std::holds_alternative<Recording>(outcome))
        << std::get<ApiError>(outcome).display();
    const Wav wav = read_wav(config_.output_path);
    EXPECT_EQ(wav.rate, 16000u);
    EXPECT_NEAR(wav.loud_span(), spoken_.loud_span(), 0.05);
    EXPECT_GT(wav.peak_rms(), 0.03);
  }
}

}  // namespace
}  // namespace larkscrib
