/*
 * Keeps a launch-at-login entry as one flag behind a mutex. The three operations log their name
 * first, then either fail with the text set for them or read or change the flag. The remaining
 * methods let a test set up and inspect that state without adding to the log.
 */
#include "fakes/fake_autostart.h"

namespace larkscrib::fakes {

Result<bool> FakeAutostart::is_enabled() {
  std::lock_guard lock(mutex_);
  calls_.push_back("is_enabled");
  if (is_enabled_error_) return fail(*is_enabled_error_);
  return entry_;
}

Result<void> FakeAutostart::enable() {
  std::lock_guard lock(mutex_);
  calls_.push_back("enable");
  // Checked after logging and before the change: a failed enable shows up in calls() but leaves
  // the entry as it was.
  if (enable_error_) return fail(*enable_error_);
  entry_ = true;
  return {};
}

Result<void> FakeAutostart::disable() {
  std::lock_guard lock(mutex_);
  calls_.push_back("disable");
  if (disable_error_) return fail(*disable_error_);
  entry_ = false;
  return {};
}

bool FakeAutostart::entry() const {
  std::lock_guard lock(mutex_);
  return entry_;
}

void FakeAutostart::set_entry(bool present) {
  std::lock_guard lock(mutex_);
  entry_ = present;
}

void FakeAutostart::fail_is_enabled(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  is_enabled_error_ = std::move(error);
}

void FakeAutostart::fail_enable(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  enable_error_ = std::move(error);
}

void FakeAutostart::fail_disable(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  disable_error_ = std::move(error);
}

std::vector<std::string> FakeAutostart::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace larkscrib::fakes
