/*
 * Simulates an audio capture source for tests. A device handed out here builds a stream, and the
 * stream publishes its data callback when played, which is what lets the test push chunks into the
 * code under test. Input, device and stream write to one shared state under one mutex, so the
 * journal gives a single order across all three. Failures are read from the input's public fields
 * at the step they belong to.
 */
#include "fakes/fake_audio_input.h"

namespace larkscrib::fakes {

// Held by shared_ptr in the input and in the devices and streams it leads to, so a stream's
// destructor can still lock and journal after the input itself is gone.
struct FakeAudioInput::Shared {
  mutable std::mutex mutex;
  std::vector<std::string> journal;
  std::optional<platform::DataCallback> on_data;  // set while a stream is playing
  platform::StreamErrorCallback on_error;
  bool built = false;  // a stream exists
};

namespace {

using Shared = FakeAudioInput::Shared;

class FakeStream final : public platform::InputStream {
 public:
  FakeStream(std::shared_ptr<Shared> shared, platform::DataCallback on_data,
             std::optional<std::string> play_error)
      : shared_(std::move(shared)),
        on_data_(std::move(on_data)),
        play_error_(std::move(play_error)) {}

  // Waits for a delivery in progress, since both take the lock; afterwards deliver() finds no
  // callback and returns false.
  ~FakeStream() override {
    std::lock_guard lock(shared_->mutex);
    shared_->journal.push_back("drop");
    shared_->on_data.reset();
    shared_->on_error = nullptr;
    shared_->built = false;
  }

  Result<void> play() override {
    std::lock_guard lock(shared_->mutex);
    shared_->journal.push_back("play");
    // The attempt is journaled before this check, so a failed play still leaves "play" but never
    // makes the stream deliverable.
    if (play_error_) return fail(*play_error_);
    shared_->on_data = on_data_;
    return {};
  }

 private:
  std::shared_ptr<Shared> shared_;
  platform::DataCallback on_data_;
  std::optional<std::string> play_error_;
};

class FakeDevice final : public platform::InputDevice {
 public:
  FakeDevice(std::shared_ptr<Shared> shared, const FakeAudioInput& input)
      : shared_(std::move(shared)), input_(input) {}

  Result<platform::InputConfig> default_input_config() override {
    record("config");
    if (input_.config_error) return fail(*input_.config_error);
    return input_.config;
  }

  Result<std::unique_ptr<platform::InputStream>> build_input_stream(
      const platform::InputConfig&, platform::DataCallback on_data,
      platform::StreamErrorCallback on_error) override {
    static constexpr const char* names[] = {"build i16", "build u16", "build f32"};
    // The callback's active alternative picks the name: one taking float samples has index 2 and
    // records "build f32". The configuration passed in plays no part.
    record(names[on_data.index()]);
    if (input_.build_error) return fail(*input_.build_error);
    {
      std::lock_guard lock(shared_->mutex);
      shared_->on_error = std::move(on_error);
      shared_->built = true;
    }
    return std::unique_ptr<platform::InputStream>(
        std::make_unique<FakeStream>(shared_, std::move(on_data), input_.play_error));
  }

 private:
  void record(std::string entry) {
    std::lock_guard lock(shared_->mutex);
    shared_->journal.push_back(std::move(entry));
  }

  std::shared_ptr<Shared> shared_;
  // A reference, not a copy: the input must outlive the device, and a field changed between two
  // calls affects the later one.
  const FakeAudioInput& input_;
};

// Callbacks and chunks list their formats in the same order.
template <std::size_t Format>
void call(const platform::DataCallback& on_data, const FakeChunk& chunk) {
  std::get<Format>(on_data)(std::span(std::get<Format>(chunk)));
}

}  // namespace

FakeAudioInput::FakeAudioInput() : shared_(std::make_shared<Shared>()) {}

std::unique_ptr<platform::InputDevice> FakeAudioInput::default_input_device() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->journal.push_back("device");
  }
  if (!has_device) return nullptr;
  return std::make_unique<FakeDevice>(shared_, *this);
}

bool FakeAudioInput::deliver(const FakeChunk& chunk) {
  std::lock_guard lock(shared_->mutex);
  // The index comparison also guards the std::get calls below, which throw when the alternative is
  // not the active one.
  if (!shared_->on_data || shared_->on_data->index() != chunk.index()) return false;
  switch (chunk.index()) {
    case 0:
      // Runs with the lock held, so a data callback must not call journal() or destroy the stream:
      // both lock this same non-recursive mutex.
      call<0>(*shared_->on_data, chunk);
      break;
    case 1:
      call<1>(*shared_->on_data, chunk);
      break;
    case 2:
      call<2>(*shared_->on_data, chunk);
      break;
  }
  return true;
}

bool FakeAudioInput::report_stream_error(const std::string& error) {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->on_data) return false;
  shared_->on_error(error);
  return true;
}

std::vector<std::string> FakeAudioInput::journal() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->journal;
}

}  // namespace larkscrib::fakes
