#pragma once
// The shared state of the running program: what threads other than the runtime's read or
// change. Every item sits behind its own lock or atomic and is a separately shared handle:
// copies of AppState share the same items, and a thread may keep a single item (the stop flag on
// the capture thread) without the rest. The recording session, the runtime thread's own part,
// is one of the items (state/recording_session.h).

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "common/guarded.h"
#include "settings/app_settings.h"
#include "state/recording_session.h"

namespace larkscrib {

class AppState {
 public:
  // Every item at its initial value: the default settings, no window label, a new recording
  // session (Idle, nothing held), the stop flag false, no update version.
  AppState();

  // Read by the pages' commands and the tray on the main thread, written by the settings'
  // commands and the set-up; the flows read them on the runtime.
  AppSettings settings() const;
  void set_settings(AppSettings settings);

  // The window that was focused when the recording started. Written by the start, read by the
  // delivery, both on the runtime thread; kept behind its lock so that any thread may look.
  std::optional<std::string> active_app_info() const;
  void set_active_app_info(std::optional<std::string> label);

  // The recording state: a copy, message included. Any thread.
  RecordingState recording_state() const { return session_->state(); }

  // The version of an update found by a check; never cleared while the program runs.
  std::optional<std::string> pending_update_version() const;
  void set_pending_update_version(std::string version);

  // The runtime thread's part of the recording state.
  const std::shared_ptr<RecordingSession>& session() const { return session_; }
  // True stops the capture loop and the audio-level task.
  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_flag_; }

 private:
  std::shared_ptr<Guarded<AppSettings, std::shared_mutex>> settings_;
  std::shared_ptr<Guarded<std::optional<std::string>>> active_app_info_;
  std::shared_ptr<RecordingSession> session_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::shared_ptr<Guarded<std::optional<std::string>>> pending_update_version_;
};

}  // namespace larkscrib
