#pragma once
// The real audio input with a window on what its stream hands the recorder: how much audio has
// arrived, whether a loud stretch has been followed by enough quiet, and the errors it reported.
// Tests wait for these events instead of sleeping while the sound server does its part.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/audio_input.h"

namespace larkscrib::testing {

class ObservedAudioInput final : public platform::AudioInput {
 public:
  // `after_chunk` runs on the capture thread after the recorder has taken each chunk.
  explicit ObservedAudioInput(std::unique_ptr<platform::AudioInput> real,
                              std::function<void()> after_chunk = {})
      : real_(std::move(real)), seen_(std::make_shared<Seen>()) {
    seen_->after_chunk = std::move(after_chunk);
  }

  std::unique_ptr<platform::InputDevice> default_input_device() override {
    auto device = real_->default_input_device();
    if (!device) return nullptr;
    return std::make_unique<Device>(std::move(device), seen_);
  }

  // Samples louder than this (full scale 1) count as loud.
  static constexpr float kLoud = 0.05f;

  // Waits until the latest stream has delivered its first samples: from then on it hears
  // everything the microphone plays.
  bool wait_for_delivery(std::chrono::seconds limit = std::chrono::seconds(60)) {
    return wait(limit, [](const Seen& s) { return s.frames > 0; });
  }

  // Waits until the latest stream has delivered `seconds` of audio; false after `limit`, a hang
  // guard far beyond any loaded machine's time.
  bool wait_for_audio(double seconds, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return wait(limit, [&](const Seen& s) {
      return s.rate > 0 && static_cast<double>(s.frames) >= seconds * s.rate;
    });
  }
  // Waits until the latest stream has delivered a loud sample and, after the last loud one,
  // `seconds` of quiet.
  bool wait_for_quiet_after_loud(double seconds,
                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
    return wait(limit, [&](const Seen& s) {
      return s.loud_seen && s.rate > 0 && static_cast<double>(s.quiet_frames) >= seconds * s.rate;
    });
  }
  // Seconds of audio the latest stream has delivered so far, and its rate.
  double delivered_seconds() {
    std::lock_guard lock(seen_->mutex);
    return seen_->rate > 0 ? static_cast<double>(seen_->frames) / seen_->rate : 0;
  }
  std::uint32_t rate() {
    std::lock_guard lock(seen_->mutex);
    return seen_->rate;
  }
  // Seconds from the first to the end of the last loud frame the latest stream delivered: what a
  // capture of it can hold, whatever the sound server lost before it.
  double delivered_loud_span() {
    std::lock_guard lock(seen_->mutex);
    if (!seen_->loud_seen || seen_->rate == 0) return 0;
    return static_cast<double>(seen_->last_loud_frame + 1 - seen_->first_loud_frame) / seen_->rate;
  }

  // What the latest stream delivered, for a failure message: a capture that waits in vain shows
  // whether the stream stalled, went on quietly, or failed.
  std::string describe() {
    std::lock_guard lock(seen_->mutex);
    const double rate = std::max<double>(seen_->rate, 1);
    std::string text = "delivered " + std::to_string(seen_->frames / rate) + " s at " +
                       std::to_string(seen_->rate) + " Hz";
    if (seen_->frames > 0) {
      const auto idle = std::chrono::steady_clock::now() - seen_->last_chunk_at;
      text += ", the last chunk " + std::to_string(std::chrono::duration<double>(idle).count()) +
              " s ago";
    }
    if (seen_->loud_seen) {
      text += ", loud from " + std::to_string(seen_->first_loud_frame / rate) + " to " +
              std::to_string((seen_->last_loud_frame + 1) / rate) + " s, then " +
              std::to_string(seen_->quiet_frames / rate) + " s of quiet";
    } else {
      text += ", nothing loud";
    }
    return text + ", " + std::to_string(seen_->errors) + " errors";
  }

  // Waits until the latest stream has reported an error.
  bool wait_for_error(std::chrono::seconds limit = std::chrono::seconds(60)) {
    return wait(limit, [](const Seen& s) { return s.errors > 0; });
  }

 private:
  // What the latest stream delivered; a new stream starts it afresh.
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> after_chunk;
    std::uint32_t rate = 0;
    std::uint16_t channels = 1;
    std::uint64_t frames = 0;
    bool loud_seen = false;
    std::uint64_t quiet_frames = 0;  // since the last loud frame
    std::uint64_t first_loud_frame = 0, last_loud_frame = 0;
    std::chrono::steady_clock::time_point last_chunk_at{};
    int errors = 0;

    void restart(const platform::InputConfig& config) {
      std::lock_guard lock(mutex);
      rate = config.sample_rate;
      channels = std::max<std::uint16_t>(config.channels, 1);
      frames = 0;
      loud_seen = false;
      quiet_frames = 0;
      errors = 0;
    }

    template <class Sample>
    void note(std::span<const Sample> chunk) {
      std::lock_guard lock(mutex);
      for (std::size_t start = 0; start < chunk.size(); start += channels) {
        float loudest = 0;
        for (std::size_t i = start; i < std::min(chunk.size(), start + channels); ++i) {
          loudest = std::max(loudest, std::fabs(full_scale(chunk[i])));
        }
        ++frames;
        if (loudest > kLoud) {
          if (!loud_seen) first_loud_frame = frames - 1;
          last_loud_frame = frames - 1;
          loud_seen = true;
          quiet_frames = 0;
        } else {
          ++quiet_frames;
        }
      }
      last_chunk_at = std::chrono::steady_clock::now();
      changed.notify_all();
    }

    void note_error() {
      std::lock_guard lock(mutex);
      ++errors;
      changed.notify_all();
    }

    template <class Sample>
    static float full_scale(Sample sample) {
      if constexpr (std::is_same_v<Sample, float>) {
        return sample;
      } else if constexpr (std::is_same_v<Sample, std::int16_t>) {
        return static_cast<float>(sample) / 32768.0f;
      } else {
        return static_cast<float>(sample) / 32768.0f - 1.0f;
      }
    }
  };

  class Device final : public platform::InputDevice {
   public:
    Device(std::unique_ptr<platform::InputDevice> real, std::shared_ptr<Seen> seen)
        : real_(std::move(real)), seen_(std::move(seen)) {}

    Result<platform::InputConfig> default_input_config() override {
      return real_->default_input_config();
    }

    Result<std::unique_ptr<platform::InputStream>> build_input_stream(
        const platform::InputConfig& config, platform::DataCallback on_data,
        platform::StreamErrorCallback on_error) override {
      seen_->restart(config);
      auto observed = std::visit(
          [seen = seen_](auto callback) -> platform::DataCallback {
            using Callback = decltype(callback);
            return Callback([seen, callback](auto chunk) {
              callback(chunk);
              seen->note(chunk);
              if (seen->after_chunk) seen->after_chunk();
            });
          },
          std::move(on_data));
      return real_->build_input_stream(
          config, std::move(observed),
          [seen = seen_, on_error = std::move(on_error)](const std::string& error) {
            if (on_error) on_error(error);
            seen->note_error();
          });
    }

   private:
    std::unique_ptr<platform::InputDevice> real_;
    std::shared_ptr<Seen> seen_;
  };

  template <class Condition>
  bool wait(std::chrono::seconds limit, Condition condition) {
    std::unique_lock lock(seen_->mutex);
    return seen_->changed.wait_for(lock, limit, [&] { return condition(*seen_); });
  }

  std::unique_ptr<platform::AudioInput> real_;
  std::shared_ptr<Seen> seen_;
};

}  // namespace larkscrib::testing
