#pragma once
// An audio input whose device, configuration and failures are set by the test, and whose
// stream receives the chunks that the test delivers, on the test's own thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio_input.h"

namespace larkscrib::fakes {

// Interleaved samples of one format.
using FakeChunk =
    std::variant<std::vector<std::int16_t>, std::vector<std::uint16_t>, std::vector<float>>;

class FakeAudioInput final : public platform::AudioInput {
 public:
  FakeAudioInput();

  std::unique_ptr<platform::InputDevice> default_input_device() override;

  // Hands `chunk` to the playing stream's data callback; false when no stream is playing or
  // the chunk's format is not the stream's.
  bool deliver(const FakeChunk& chunk);
  // Calls the playing stream's error callback; false when no stream is playing.
  bool report_stream_error(const std::string& error);

  // What the code under test did, in order: "device", "config", "build i16", "play", "drop".
  std::vector<std::string> journal() const;

  // Set before the capture starts.
  bool has_device = true;
  platform::InputConfig config{48000, 1, platform::SampleFormat::F32};
  std::optional<std::string> config_error;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace larkscrib::fakes
