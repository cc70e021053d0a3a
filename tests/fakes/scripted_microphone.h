#pragma once
// Scripted sound for the capture loop: the clock of the capture and the fake microphone in one.
// Every 10 ms step of the loop advances time by 10 ms and delivers the next 10 ms of the script;
// once the script is spent, time stands still (each step then pauses 1 ms for real) until the
// capture is stopped. A capture of seconds of sound so ends in milliseconds.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/recorder.h"
#include "fakes/fake_audio_input.h"

namespace larkscrib::fakes {

class ScriptedMicrophone final : public CaptureClock {
 public:
  // Adds to the script: `duration` of a 440 Hz tone of that peak amplitude (0 for silence).
  void then(std::chrono::milliseconds duration, float amplitude);
  void speak(std::chrono::milliseconds duration) { then(duration, 0.5f); }
  void stay_silent(std::chrono::milliseconds duration) { then(duration, 0.0f); }
  // Adds to the script: the stream fails with `error` (its device removed), after which the
  // microphone delivers nothing more.
  void lose(std::string error);

  // Every scripted step has been delivered.
  bool spent();

  // The sound delivered so far, one sample per frame.
  std::vector<float> delivered();

  std::chrono::steady_clock::time_point now() override;
  void sleep_for(std::chrono::milliseconds duration) override;

  // The microphone that the capture opens (48 kHz mono float).
  const std::shared_ptr<FakeAudioInput>& input() const { return input_; }

 private:
  std::mutex mutex_;
  std::deque<float> steps_;                    // amplitude of each scripted 10 ms
  std::size_t scripted_ = 0;                   // steps added so far
  std::size_t played_ = 0;                     // steps delivered so far
  std::map<std::size_t, std::string> losses_;  // by the number of steps played before them
  std::chrono::steady_clock::time_point now_{};
  double phase_ = 0;
  std::vector<float> delivered_;
  std::shared_ptr<FakeAudioInput> input_ = std::make_shared<FakeAudioInput>();
};

}  // namespace larkscrib::fakes
