/*
 * The capture loop drives the script by calling sleep_for(): each call reports a due loss, idles
 * when no steps remain, or delivers one step.
 */
#include "fakes/scripted_microphone.h"

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace larkscrib::fakes {
namespace {
constexpr auto kStep = std::chrono::milliseconds(10);
}

void ScriptedMicrophone::then(std::chrono::milliseconds duration, float amplitude) {
  std::lock_guard lock(mutex_);
  // Rounds up to whole steps: 25 ms adds three, with 25, 15 and 5 ms left.
  for (auto left = duration; left > std::chrono::milliseconds(0); left -= kStep) {
    steps_.push_back(amplitude);
    ++scripted_;
  }
}

void ScriptedMicrophone::lose(std::string error) {
  std::lock_guard lock(mutex_);
  // Keyed by script position: after 50 ms of script the key is 5, so the loss comes once five
  // steps have played.
  losses_.emplace(scripted_, std::move(error));
}

bool ScriptedMicrophone::spent() {
  std::lock_guard lock(mutex_);
  return steps_.empty();
}

std::vector<float> ScriptedMicrophone::delivered() {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::chrono::steady_clock::time_point ScriptedMicrophone::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void ScriptedMicrophone::sleep_for(std::chrono::milliseconds) {
  std::unique_lock lock(mutex_);
  // Checked before the empty script, so a loss placed at its very end still fires.
  if (auto loss = losses_.find(played_); loss != losses_.end()) {
    const std::string error = std::move(loss->second);
    losses_.erase(loss);
    steps_.clear();
    now_ += kStep;
    lock.unlock();
    (void)input_->report_stream_error(error);
    return;
  }
  if (steps_.empty()) {
    lock.unlock();
    // Pauses unlocked, so a test can extend the script meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  const float amplitude = steps_.front();
  steps_.pop_front();
  ++played_;
  now_ += kStep;
  const auto& config = input_->config;
  // At 48 kHz mono this is 480 samples.
  std::vector<float> chunk(config.sample_rate / 100 * config.channels);
  const double step = 2 * std::numbers::pi * 440.0 / config.sample_rate;
  for (std::size_t i = 0; i < chunk.size(); i += config.channels) {
    const float sample = amplitude * static_cast<float>(std::sin(phase_));
    // Kept between calls, so the tone continues smoothly from one chunk to the next.
    phase_ += step;
    delivered_.push_back(sample);
    for (std::size_t c = 0; c < config.channels; ++c) chunk[i + c] = sample;
  }
  (void)input_->deliver(chunk);
}

}  // namespace larkscrib::fakes
