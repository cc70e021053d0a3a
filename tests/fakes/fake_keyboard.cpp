/*
 * Simulates key presses by writing them to the factory's journal. A keyboard passes its events
 * through the hold, then the table of failures, then the journal, and remembers which keys are
 * down so that destroying it can let them go.
 */
#include "fakes/fake_keyboard.h"

#include <set>

namespace larkscrib::fakes {
namespace {

std::string key_name(platform::Key key) {
  switch (key) {
    case platform::Key::Shift:
      return "Shift";
    case platform::Key::Control:
      return "Control";
    case platform::Key::V:
      return "V";
  }
  return "?";
}

class FakeKeyboard final : public platform::Keyboard {
 public:
  explicit FakeKeyboard(FakeKeyboardFactory& factory) : factory_(factory) {}
  ~FakeKeyboard() override {
    // Notes directly, past the hold and the failures, so cleanup can neither block nor fail. A
    // keyboard dropped with Control down writes "release Control (drop)", then "drop".
    for (auto key : held_) factory_.note("release " + key_name(key) + " (drop)");
    factory_.note("drop");
  }

  Result<void> press(platform::Key key) override {
    if (auto failed = record("press " + key_name(key)); !failed) return failed;
    held_.insert(key);
    return {};
  }
  Result<void> release(platform::Key key) override {
    // A failed release leaves the key in `held_`, so the destructor still releases it.
    if (auto failed = record("release " + key_name(key)); !failed) return failed;
    held_.erase(key);
    return {};
  }

 private:
  Result<void> record(const std::string& event) {
    factory_.pass_hold();
    // Looked up by the full event text: an entry for "press V" journals "press V FAILED" on each
    // press of V and leaves its release alone.
    if (auto it = factory_.failures.find(event); it != factory_.failures.end()) {
      factory_.note(event + " FAILED");
      return fail(it->second);
    }
    factory_.note(event);
    return {};
  }

  FakeKeyboardFactory& factory_;
  std::set<platform::Key> held_;
};

}  // namespace

Result<std::unique_ptr<platform::Keyboard>> FakeKeyboardFactory::create() {
  if (create_error) return fail(*create_error);
  note("create");
  return std::unique_ptr<platform::Keyboard>(std::make_unique<FakeKeyboard>(*this));
}

void FakeKeyboardFactory::note(std::string entry) {
  std::lock_guard lock(mutex_);
  journal.push_back(std::move(entry));
}

void FakeKeyboardFactory::hold_keys(std::shared_future<void> release) {
  std::lock_guard lock(mutex_);
  release_ = std::move(release);
}

int FakeKeyboardFactory::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void FakeKeyboardFactory::pass_hold() {
  std::optional<std::shared_future<void>> release;
  {
    std::lock_guard lock(mutex_);
    if (!release_) return;
    release = release_;
    // Counted before the wait, so a test can poll held() to learn that an event has arrived.
    ++held_;
  }
  // Waits on a copy with the mutex released; otherwise note() and held() would block until the
  // hold ended.
  release->wait();
}

std::function<void(std::chrono::milliseconds)> FakeKeyboardFactory::sleeper() {
  // Returns at once without sleeping. It captures the factory, which must outlive the function.
  return [this](std::chrono::milliseconds d) { note("sleep " + std::to_string(d.count())); };
}

}  // namespace larkscrib::fakes
