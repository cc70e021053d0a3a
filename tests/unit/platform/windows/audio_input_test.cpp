// WASAPI capture under Wine, whose audio driver records from PulseAudio: inside the headless
// desktop the default endpoint is its fake microphone, and a known signal queued for that
// microphone must come back sample for sample.
#include <gtest/gtest.h>

// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "audio/recorder.h"
#include "fakes/block_on.h"
#include "fakes/temp_folder.h"
#include "platform/windows/wasapi_audio_input.h"
#include "under_wine.h"

namespace larkscrib::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A quarter of a second of loud pseudo-random samples: no stretch of it repeats, so where it
// lies in a capture is unambiguous and any lost, doubled or altered sample shows.
std::vector<std::int16_t> noise_burst(std::size_t count) {
  std::vector<std::int16_t> samples(count);
  std::uint32_t state = 12345;
  for (auto& sample : samples) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<std::int16_t>(static_cast<int>(state >> 16) % 32000 - 16000);
  }
  return samples;
}

// A Unix path of the headless desktop as Wine's drive Z sees it.
fs::path unix_path(const char* path) { return fs::path("Z:" + std::string(path)); }

// Hands `samples` (16-bit mono at the microphone's rate) to the fake microphone and returns once
// it has played them all.
void play_into_microphone(const std::vector<std::int16_t>& samples) {
  const fs::path queue = unix_path(std::getenv("HL_MIC_QUEUE"));
  const fs::path staged = queue.parent_path() / "wasapi-test.part";
  {
    std::ofstream out(staged, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
  }
  // The fake microphone plays queued files in name order; it skips names without ".raw".
  const fs::path queued = queue / ("0-wasapi-" + std::to_string(::GetCurrentProcessId()) + ".raw");
  fs::rename(staged, queued);
  // The file goes once played; nothing announces it. The minute only bounds a stuck microphone.
  ASSERT_TRUE(fakes::wait_until([&] { return !fs::exists(queued); }, 60s))
      << "the fake microphone did not play the signal";
}

// Everything the stream delivered, in order, with the number of callbacks.
template <class Sample>
struct Received {
  std::mutex mutex;
  std::vector<Sample> samples;
  std::atomic<int> chunks{0};
  std::vector<std::string> errors;

  auto callback() {
    return [this](std::span<const Sample> chunk) {
      std::lock_guard lock(mutex);
      samples.insert(samples.end(), chunk.begin(), chunk.end());
      ++chunks;
    };
  }
  StreamErrorCallback on_error() {
    return [this](const std::string& error) {
      std::lock_guard lock(mutex);
      errors.push_back(error);
    };
  }
  std::vector<Sample> copy() {
    std::lock_guard lock(mutex);
    return samples;
  }
};

// Where `signal` begins in `captured` (its first samples within `tolerance`), if anywhere.
template <class Sample>
std::optional<std::size_t> find_signal(const std::vector<Sample>& captured,
                                       const std::vector<Sample>& signal, double tolerance) {
  constexpr std::size_t kProbe = 64;
  for (std::size_t at = 0; at + signal.size() <= captured.size(); ++at) {
    bool match = true;
    for (std::size_t i = 0; i < kProbe && match; ++i) {
      match = std::fabs(double(captured[at + i]) - double(signal[i])) <= tolerance;
    }
    if (match) return at;
  }
  return std::nullopt;
}

// The largest difference between `signal` and the capture from `at` on.
template <class Sample>
double largest_difference(const std::vector<Sample>& captured, std::size_t at,
                          const std::vector<Sample>& signal) {
  double largest = 0;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    largest = std::max(largest, std::fabs(double(captured[at + i]) - double(signal[i])));
  }
  return largest;
}

class FakeMicrophone : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("HL_MIC_QUEUE"), nullptr) << "run inside tests/headless/run.sh";
    rate_ = static_cast<std::uint32_t>(std::atoi(std::getenv("HL_MIC_RATE")));
    device_ = input_->default_input_device();
    ASSERT_NE(device_, nullptr) << "Wine found no capture endpoint";
  }

  // Captures while the fake microphone plays `signal`: from the stream's first delivery, so
  // silence comes before it, until `arrived` finds the signal whole in what was captured.
  template <class Sample, class Arrived>
  void capture_while_playing(Received<Sample>& received, const InputConfig& config,
                             const std::vector<std::int16_t>& signal, Arrived arrived) {
    auto stream = device_->build_input_stream(config, received.callback(), received.on_error());
    ASSERT_TRUE(stream.ok()) << stream.error();
    ASSERT_TRUE((*stream)->play().ok());
    ASSERT_TRUE(fakes::wait_until([&] { return received.chunks > 0; }, 60s));
    play_into_microphone(signal);
    fakes::wait_until([&] { return arrived(received.copy()); }, 60s);
  }

  std::unique_ptr<AudioInput> input_ = make_wasapi_audio_input();
  std::unique_ptr<InputDevice> device_;
  std::uint32_t rate_ = 0;
};

TEST_F(FakeMicrophone, DefaultConfigIsTheMicrophonesRateAndChannels) {
  const auto config = device_->default_input_config();
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->sample_rate, rate_);
  EXPECT_EQ(config->channels, 1);
  // The fake microphone records 16-bit samples: read as they are, or converted to float.
  EXPECT_TRUE(config->format == SampleFormat::I16 || config->format == SampleFormat::F32)
      << sample_format_name(config->format);
}

TEST_F(FakeMicrophone, SixteenBitCaptureHoldsEverySamplePlayed) {
  const auto signal = noise_burst(rate_ / 4);
  Received<std::int16_t> received;
  // Whole, and a sample after it.
  capture_while_playing(received, {rate_, 1, SampleFormat::I16}, signal, [&](const auto& so_far) {
    const auto at = find_signal(so_far, signal, 1.0);
    return at && *at + signal.size() < so_far.size();
  });
  const auto captured = received.copy();

  const auto at = find_signal(captured, signal, 1.0);
  ASSERT_TRUE(at.has_value()) << "signal not found in " << captured.size() << " samples";
  EXPECT_LE(largest_difference(captured, *at, signal), 1.0);
  // Silence before and after: nothing was doubled or invented around the signal.
  EXPECT_EQ(captured[*at - 1], 0);
  EXPECT_EQ(captured[*at + signal.size()], 0);
  EXPECT_TRUE(received.errors.empty()) << received.errors.front();
}

TEST_F(FakeMicrophone, FloatCaptureInTwoChannelsCarriesTheSignalInBoth) {
  const auto signal = noise_burst(rate_ / 4);
  std::vector<float> expected;
  for (const auto sample : signal) expected.push_back(sample / 32768.0f);
  const auto channel = [](const std::vector<float>& frames, std::size_t which) {
    std::vector<float> samples;
    for (std::size_t i = which; i + 1 - which < frames.size(); i += 2) samples.push_back(frames[i]);
    return samples;
  };
  Received<float> received;
  capture_while_playing(received, {rate_, 2, SampleFormat::F32}, signal, [&](const auto& so_far) {
    return find_signal(channel(so_far, 0), expected, 1e-3).has_value();
  });
  const auto captured = received.copy();
  ASSERT_EQ(captured.size() % 2, 0u);

  const std::vector<float> left = channel(captured, 0), right = channel(captured, 1);
  const auto at = find_signal(left, expected, 1e-3);
  ASSERT_TRUE(at.has_value()) << "signal not found in " << left.size() << " frames";
  EXPECT_LE(largest_difference(left, *at, expected), 1e-3);
  EXPECT_LE(largest_difference(right, *at, expected), 1e-3);
}

TEST_F(FakeMicrophone, NothingIsDeliveredBeforePlayAndNoCallbackIsLeftOnceTheStreamIsDestroyed) {
  Received<std::int16_t> received;
  // The stream's callback holds the witness: once the stream has let go of it, nothing can call
  // the callback any more.
  const auto witness = std::make_shared<int>(0);
  {
    auto stream =
        device_->build_input_stream({rate_, 1, SampleFormat::I16},
                                    [witness, on_chunk = received.callback()](
                                        std::span<const std::int16_t> chunk) { on_chunk(chunk); },
                                    {});
    ASSERT_TRUE(stream.ok()) << stream.error();
    // Built but not started: the microphone plays and nothing is delivered.
    play_into_microphone(noise_burst(rate_ / 4));
    EXPECT_EQ(received.chunks, 0);
    ASSERT_TRUE((*stream)->play().ok());
    ASSERT_TRUE(fakes::wait_until([&] { return received.chunks >= 5; }, 60s))
        << "the stream delivered nothing";
    EXPECT_GT(witness.use_count(), 1);
  }
  EXPECT_EQ(witness.use_count(), 1) << "the destroyed stream still holds its callback";
}

TEST_F(FakeMicrophone, FormatsTheEngineCannotDeliverAreRefused) {
  struct Case {
    const char* name;
    InputConfig config;
    DataCallback callback;
  };
  const Case cases[] = {
      {"unsigned 16-bit", {rate_, 1, SampleFormat::U16}, U16Callback([](auto) {})},
      {"no channels", {rate_, 0, SampleFormat::I16}, I16Callback([](auto) {})},
      {"no rate", {0, 1, SampleFormat::F32}, F32Callback([](auto) {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = device_->build_input_stream(c.config, c.callback, {});
    ASSERT_FALSE(stream.ok());
    EXPECT_FALSE(stream.error().empty());
  }
}

// What a capture delivered so far, seen from beside the recorder: whether the stream has
// delivered, and how many samples of silence followed the last loud one.
struct Heard {
  std::atomic<int> chunks{0};
  std::atomic<bool> loud{false};
  std::atomic<std::size_t> quiet_after_loud{0};

  template <class Sample>
  void add(std::span<const Sample> chunk, double full_scale) {
    for (const auto sample : chunk) {
      if (std::fabs(double(sample) / full_scale) > 0.05) {
        loud = true;
        quiet_after_loud = 0;
      } else if (loud) {
        ++quiet_after_loud;
      }
    }
    ++chunks;
  }
};

// The WASAPI input, its streams' deliveries shown to `heard` once the recorder has them.
class ListenedInput final : public AudioInput, public InputDevice {
 public:
  ListenedInput(std::unique_ptr<AudioInput> input, Heard& heard)
      : input_(std::move(input)), heard_(heard) {}

  std::unique_ptr<InputDevice> default_input_device() override {
    device_ = input_->default_input_device();
    if (!device_) return nullptr;
    return std::make_unique<Forward>(*this);
  }
  Result<InputConfig> default_input_config() override { return device_->default_input_config(); }
  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                          DataCallback on_data,
                                                          StreamErrorCallback on_error) override {
    DataCallback listened = std::visit(
        [this](auto callback) -> DataCallback {
          using Callback = decltype(callback);
          return Callback([this, callback](auto chunk) {
            callback(chunk);
            using Sample = typename decltype(chunk)::value_type;
            heard_.add(chunk, std::is_floating_point_v<Sample> ? 1.0 : 32768.0);
          });
        },
        std::move(on_data));
    return device_->build_input_stream(config, std::move(listened), std::move(on_error));
  }

 private:
  // The device handed out; the input outlives it.
  struct Forward final : InputDevice {
    explicit Forward(ListenedInput& input) : input(input) {}
    Result<InputConfig> default_input_config() override { return input.default_input_config(); }
    Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                            DataCallback on_data,
                                                            StreamErrorCallback on_error) override {
      return input.build_input_stream(config, std::move(on_data), std::move(on_error));
    }
    ListenedInput& input;
  };

  std::unique_ptr<AudioInput> input_;
  Heard& heard_;
  std::unique_ptr<InputDevice> device_;
};

// The recorder on WASAPI: a half-second tone played into the microphone lies in the written
// file at 16 kHz, as long and as loud as it was played.
TEST_F(FakeMicrophone, RecorderWritesThePlayedToneAtSixteenKilohertz) {
  std::vector<std::int16_t> tone(rate_ / 2);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<std::int16_t>(16384 * std::sin(2 * 3.14159265 * 440 * i / rate_));
  }
  larkscrib::testing::TempFolder folder;
  RecorderConfig config;
  config.output_path = folder.path() / "recording.wav";
  config.max_duration_secs = 60;
  config.min_duration_secs = 0;  // the capture's wall-clock length is not what is tested here
  std::atomic<bool> stop{false};
  LevelCell level;
  Heard heard;
  ListenedInput input(make_wasapi_audio_input(), heard);
  auto recording =
      std::async(std::launch::async, [&] { return record_audio(input, config, stop, level); });
  // Played once the stream delivers; stopped once a tenth of a second of silence followed it.
  ASSERT_TRUE(fakes::wait_until([&] { return heard.chunks > 0; }, 60s));
  play_into_microphone(tone);
  fakes::wait_until([&] { return heard.quiet_after_loud >= rate_ / 10; }, 60s);
  stop = true;
  const auto outcome = recording.get();
  ASSERT_TRUE(std::holds_alternative<Recording>(outcome)) << std::get<ApiError>(outcome).display();

  std::ifstream in(config.output_path, std::ios::binary);
  const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(b.size(), 44u);
  EXPECT_EQ(b[24] | b[25] << 8 | b[26] << 16 | b[27] << 24, 16000);
  std::vector<float> samples;
  for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(b[i] | b[i + 1] << 8) / 32768.0f);
  }
  const auto loud = [](float x) { return std::fabs(x) > 0.05f; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  ASSERT_NE(first, samples.end()) << "the tone is not in the file";
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  EXPECT_NEAR(double(last - first) / 16000, 0.5, 0.01);
  double sum = 0;
  for (auto it = first; it != last; ++it) sum += double(*it) * *it;
  EXPECT_NEAR(std::sqrt(sum / double(last - first)), 0.5 / std::sqrt(2.0), 0.02);
}

// Wine's audio drivers come from HKCU\Software\Wine\Drivers "Audio"; an empty list is Wine's
// way of having no audio device at all. The list is read once per process, before first use.
class NoAudioDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::running_under_wine()) {
      GTEST_SKIP() << "the audio driver list is Wine's; Windows has no such switch";
    }
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", 0, nullptr, 0,
                                KEY_READ | KEY_WRITE, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    DWORD size = sizeof saved_;
    had_value_ = ::RegQueryValueExW(key_, L"Audio", nullptr, nullptr,
                                    reinterpret_cast<BYTE*>(saved_), &size) == ERROR_SUCCESS;
    saved_size_ = size;
    ASSERT_EQ(::RegSetValueExW(key_, L"Audio", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""),
                               sizeof(wchar_t)),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    if (!key_) return;
    if (had_value_) {
      ::RegSetValueExW(key_, L"Audio", 0, REG_SZ, reinterpret_cast<const BYTE*>(saved_),
                       saved_size_);
    } else {
      ::RegDeleteValueW(key_, L"Audio");
    }
    ::RegCloseKey(key_);
  }

 private:
  HKEY key_ = nullptr;
  bool had_value_ = false;
  wchar_t saved_[256] = {};
  DWORD saved_size_ = 0;
};

TEST_F(NoAudioDriver, GivesNoDevice) {
  EXPECT_EQ(make_wasapi_audio_input()->default_input_device(), nullptr);
}

}  // namespace
}  // namespace larkscrib::platform
