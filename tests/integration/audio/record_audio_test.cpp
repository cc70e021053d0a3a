// Capture from the headless desktop's PulseAudio fake microphone, with espeak-ng speech played
// into it through the environment's speak command.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "audio/recorder.h"
#include "fakes/temp_folder.h"
#include "integration/support/log_events.h"
#include "integration/support/observed_audio_input.h"
#include "platform/linux/pulse_audio_input.h"

namespace larkscrib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

  // Seconds of the longest quiet stretch between two samples louder than `threshold`: a quiet
  // stretch longer than this after loud samples follows the end of the speech.
  double longest_inner_quiet(float threshold = 0.05f) const {
    std::size_t longest = 0, run = 0;
    bool loud_seen = false;
    for (float x : samples) {
      if (std::fabs(x) > threshold) {
        if (loud_seen) longest = std::max(longest, run);
        loud_seen = true;
        run = 0;
      } else {
        ++run;
      }
    }
    return double(longest) / rate;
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

// The capture's clock held still by the test, for a capture whose length on its clock the test
// decides; its passes are paced in real time.
class HeldClock final : public CaptureClock {
 public:
  std::chrono::steady_clock::time_point now() override { return start_ + advanced_.load(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
  void advance(std::chrono::milliseconds by) { advanced_ = advanced_.load() + by; }

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::chrono::milliseconds> advanced_{std::chrono::milliseconds(0)};
};

// The file's length against the audio the capture's stream delivered until the capture closed
// it: all of it, and after it at most the zeros with which the resampler fills its last block
// of 1024 samples.
void expect_length_of_what_was_delivered(const Wav& wav, testing::ObservedAudioInput& input) {
  const double written = wav.samples.size() / 16000.0, delivered = input.delivered_seconds();
  EXPECT_GE(written, delivered - 0.001);
  EXPECT_LE(written, delivered + 1024.0 / input.rate() + 0.001);
}

// The capture's clock in audio: the seconds its stream has delivered. The capture's silence is
// then measured in what it heard, whatever the machine's load does to the pace of its passes,
// of which the clock notes the most audio that arrived between two.
class AudioClock final : public CaptureClock {
 public:
  explicit AudioClock(testing::ObservedAudioInput& input) : input_(input) {}
  std::chrono::steady_clock::time_point now() override {
    const double heard = input_.delivered_seconds();
    if (read_) widest_pass_ = std::max(widest_pass_, heard - last_);
    read_ = true;
    last_ = heard;
    return start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(heard));
  }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
  // Read once the capture has ended.
  double widest_pass() const { return widest_pass_; }

 private:
  testing::ObservedAudioInput& input_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool read_ = false;
  double last_ = 0, widest_pass_ = 0;
};

// Captures wait for what the microphone has delivered, never for a time: the capture has started
// once its stream delivers, and the speech has arrived whole once a quiet stretch longer than
// any inside the speech follows it.
class FakeMicrophone : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("HL_RUN"), nullptr) << "run inside tests/headless/run.sh";
    config_.output_path = dir_.path() / "recording.wav";
    config_.max_duration_secs = 30;
    config_.silence_duration_ms = 800;
  }

  // A capture that is still running ends now, so that its thread never outlives the test.
  void TearDown() override {
    stop_ = true;
    if (recording_.valid()) recording_.wait();
  }

  // Synthesises `text` and plays it into the fake microphone; returns when the microphone has
  // delivered it. The speech stays in spoken_ for comparison with the recording.
  void speak(const std::string& text) {
    const fs::path wav = dir_.path() / "say.wav";
    const std::string command = "espeak-ng -v en-us -s 150 -a 200 -w '" + wav.string() + "' '" +
                                text + "' && \"$HL_SPEAK\" -f '" + wav.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    spoken_ = read_wav(wav);
  }

  // Starts a capture on its own thread, on the clock given to use_clock if any; it has started
  // once input_.wait_for_delivery() holds.
  void start_recording() {
    recording_ = std::async(std::launch::async, [this, clock = clock_.get()] {
      return clock ? record_audio(input_, config_, stop_, level_, *clock)
                   : record_audio(input_, config_, stop_, level_);
    });
  }

  // The capture's clock, kept by the fixture like everything the capture thread uses, so that it
  // outlives that thread also when a test ends early.
  template <class Clock, class... Args>
  Clock& use_clock(Args&&... args) {
    auto clock = std::make_unique<Clock>(std::forward<Args>(args)...);
    Clock& kept = *clock;
    clock_ = std::move(clock);
    return kept;
  }

  // Waits until the capture has received all of the speech played last, its own trailing
  // silence included: a quiet stretch longer than any inside the speech has followed it. And
  // until it has received 2 s of audio: the microphone delivers in real time, so the capture
  // has then lasted past the minimum length on its own clock.
  void wait_for_the_whole_speech() {
    ASSERT_TRUE(input_.wait_for_audio(2.0));
    const double quiet = std::max(spoken_.longest_inner_quiet() + 0.2, spoken_.quiet_tail() + 0.1);
    ASSERT_TRUE(input_.wait_for_quiet_after_loud(quiet))
        << "the end of the speech never reached the capture; its stream " << input_.describe();
  }

  testing::TempFolder dir_;
  RecorderConfig config_;
  std::atomic<bool> stop_{false};
  LevelCell level_;
  float loudest_level_ = 0;  // the capture thread's, read once the capture has ended
  testing::ObservedAudioInput input_{platform::make_pulse_audio_input(), [this] {
                                       loudest_level_ = std::max(loudest_level_, level_.load());
                                     }};
  std::optional<testing::LogEvents> log_;  // for a test that reads the capture's log
  std::unique_ptr<CaptureClock> clock_;
  std::future<RecordOutcome> recording_;
  Wav spoken_;
};

TEST_F(FakeMicrophone, SpeechIsCapturedAndWrittenAtSixteenKilohertz) {
  start_recording();
  ASSERT_TRUE(input_.wait_for_delivery());
  speak("The quick brown fox jumps over the lazy dog");
  wait_for_the_whole_speech();
  stop_ = true;
  const auto outcome = recording_.get();

  ASSERT_TRUE(std::holds_alternative<Recording>(outcome)) << std::get<ApiError>(outcome).display();
  const Wav wav = read_wav(config_.output_path);
  EXPECT_EQ(wav.rate, 16000u);
  // The fake microphone delivers every sample: the file holds all of the speech played and
  // nothing but what the stream delivered until the stop closed it, and the speech in it is as
  // long as the speech played.
  EXPECT_GT(wav.samples.size() / 16000.0, double(spoken_.samples.size()) / spoken_.rate);
  expect_length_of_what_was_delivered(wav, input_);
  EXPECT_NEAR(wav.loud_span(), spoken_.loud_span(), 0.05);
  EXPECT_GT(wav.peak_rms(), 0.03);
  EXPECT_GT(loudest_level_, 0.5f);
}

TEST_F(FakeMicrophone, AutoSilenceStopsAfterSpeechAndTheConfiguredSilence) {
  const testing::LogEvents& log = log_.emplace();
  config_.auto_silence = true;
  const AudioClock& clock = use_clock<AudioClock>(input_);
  start_recording();
  ASSERT_TRUE(input_.wait_for_delivery());
  speak("Hello world, this is a dictation test");
  // A guard against a hang; the capture's own 30 s limit would end it first.
  ASSERT_EQ(recording_.wait_for(60s), std::future_status::ready)
      << "capture did not stop; its stream " << input_.describe();

  EXPECT_NE(log.text().find("info auto-silence triggered after "), std::string::npos)
      << "the silence did not end it:\n"
      << log.text();
  const auto outcome = recording_.get();
  ASSERT_TRUE(std::holds_alternative<Recording>(outcome)) << std::get<ApiError>(outcome).display();
  const Wav wav = read_wav(config_.output_path);
  EXPECT_GT(wav.peak_rms(), 0.03);
  // Measured in the recording, on the capture's clock of audio heard: it ends after the
  // configured 800 ms of quiet (espeak-ng's own trailing silence counts towards it), and within
  // the few passes of the capture around it (the pass that first heard quiet, the one that
  // heard enough, and what arrived until the stream closed).
  EXPECT_GT(wav.quiet_tail(), 0.7);
  EXPECT_LT(wav.quiet_tail(), 0.8 + 4 * clock.widest_pass() + 0.2)
      << "the widest pass heard " << clock.widest_pass() << " s";
}

TEST_F(FakeMicrophone, StopFlagEndsTheCapture) {
  start_recording();
  // The microphone delivers in real time: 2.5 s of its audio take the capture, on its own
  // clock, past the minimum length.
  ASSERT_TRUE(input_.wait_for_audio(2.5));
  stop_ = true;
  // A guard against a hang, short of the capture's own 30 s limit.
  ASSERT_EQ(recording_.wait_for(20s), std::future_status::ready)
      << "the stop flag was ignored; its stream " << input_.describe();
  const auto outcome = recording_.get();
  ASSERT_TRUE(std::holds_alternative<Recording>(outcome)) << std::get<ApiError>(outcome).display();
  const Wav wav = read_wav(config_.output_path);
  // Nothing after the stop: the file holds what the stream delivered until the stop closed it.
  EXPECT_GT(wav.samples.size() / 16000.0, 1.5);
  expect_length_of_what_was_delivered(wav, input_);
  EXPECT_LT(wav.peak_rms(), 0.003);  // nothing was played: the fake microphone is silent
}

TEST_F(FakeMicrophone, CaptureUnderOneAndAHalfSecondsIsTooShort) {
  HeldClock& clock = use_clock<HeldClock>();
  start_recording();
  ASSERT_TRUE(input_.wait_for_audio(0.7));
  clock.advance(700ms);  // the capture has lasted 0.7 s on its clock
  stop_ = true;
  const auto outcome = recording_.get();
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
    start_recording();
    ASSERT_TRUE(input_.wait_for_delivery());
    speak("Hello world");
    wait_for_the_whole_speech();
    stop_ = true;
    const auto outcome = recording_.get();
    restore_microphone();

    ASSERT_TRUE(std::holds_alternative<Recording>(outcome))
        << std::get<ApiError>(outcome).display();
    const Wav wav = read_wav(config_.output_path);
    EXPECT_EQ(wav.rate, 16000u);
    // Against what the remapped source delivered: on a loaded machine the sound server's remap
    // may drop some of the speech before the capture's stream ever sees it.
    EXPECT_NEAR(wav.loud_span(), input_.delivered_loud_span(), 0.05);
    EXPECT_GT(input_.delivered_loud_span(), spoken_.loud_span() / 2) << "the remap lost most of it";
    EXPECT_GT(wav.peak_rms(), 0.03);
  }
}

}  // namespace
}  // namespace larkscrib
