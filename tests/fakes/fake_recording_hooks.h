/*
 * One mutex guards the answers and the counters, so a test can set or read them while another
 * thread asks. A microphone check counts itself, waits if checks are held, and then picks its
 * outcome. Answers stay in force until they are set again.
 */
#pragma once
// Recording hooks whose answers the test sets, counting how often each was asked.

#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/recording_hooks.h"

namespace larkscrib::fakes {

class FakeRecordingHooks final : public platform::RecordingHooks {
 public:
  std::optional<std::string> check_mic_permission() override {
    std::unique_lock lock(mutex_);
    ++mic_checks_;
    // Waits on its own copy of the future with the lock released; otherwise the setters and
    // counters would block for the whole hold.
    if (auto release = mic_check_release_) {
      lock.unlock();
      release->wait();
      lock.lock();
    }
    // Read after the wait, so an outcome set during the hold applies to this check. A crash wins
    // over a refusal.
    if (throw_on_mic_check_) throw std::runtime_error("mic query crashed");
    return mic_refusal_;
  }

  std::optional<std::string> active_window_label() override {
    std::lock_guard lock(mutex_);
    ++label_queries_;
    return label_;
  }

  void refuse_mic(std::optional<std::string> refusal) {
    std::lock_guard lock(mutex_);
    mic_refusal_ = std::move(refusal);
  }
  void crash_mic_check(bool crash) {
    std::lock_guard lock(mutex_);
    throw_on_mic_check_ = crash;
  }
  void set_label(std::optional<std::string> label) {
    std::lock_guard lock(mutex_);
    label_ = std::move(label);
  }
  // Every later microphone check lasts until `release` is ready.
  void hold_mic_checks(std::shared_future<void> release) {
    std::lock_guard lock(mutex_);
    mic_check_release_ = std::move(release);
  }
  int mic_checks() const {
    std::lock_guard lock(mutex_);
    return mic_checks_;
  }
  int label_queries() const {
    std::lock_guard lock(mutex_);
    return label_queries_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> mic_refusal_;
  bool throw_on_mic_check_ = false;
  std::optional<std::shared_future<void>> mic_check_release_;
  std::optional<std::string> label_ = "Editor";
  int mic_checks_ = 0;
  int label_queries_ = 0;
};

}  // namespace larkscrib::fakes
