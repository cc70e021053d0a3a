#pragma once
// A keyboard simulator that records every key event (and, through `sleeper`, every wait) in
// one journal, with switchable failures.

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace larkscrib::fakes {

class FakeKeyboardFactory final : public platform::KeyboardFactory {
 public:
  Result<std::unique_ptr<platform::Keyboard>> create() override;

  // A sleeper for code under test that writes "sleep <ms>" into the journal.
  std::function<void(std::chrono::milliseconds)> sleeper();

  // Appends to the journal; keyboards on several threads may note at once.
  void note(std::string entry);

  // Every later key event waits until `release` is ready, as keys do while the target window is
  // busy.
  void hold_keys(std::shared_future<void> release);
  // How many key events have reached the hold so far.
  int held() const;
  // Waits at the hold, if there is one.
  void pass_hold();

  std::vector<std::string> journal;  // "create", "press Control", "release V", "drop", ...
  std::optional<std::string> create_error;
  // A failure for the n-th press or release of a key, e.g. {"press Control", "denied"}.
  std::map<std::string, std::string> failures;

 private:
  mutable std::mutex mutex_;
  std::optional<std::shared_future<void>> release_;
  int held_ = 0;
};

}  // namespace larkscrib::fakes
