#pragma once
// The one shared state of the running program. Every item sits behind its own lock or atomic
// and is a separately shared handle: copies of AppState share the same items, and a thread may
// keep a single item (the stop flag on the capture thread) without the rest.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "runtime/oneshot.h"
#include "runtime/runtime.h"
#include "runtime/slot.h"
#include "settings/app_settings.h"
#include "state/guarded.h"
#include "state/hotkey_status.h"
#include "state_machine/state_machine.h"

namespace larkscrib {

// Which hotkey may stop the current recording.
enum class RecordingSource { Toggle, PushToTalk };

class AppState {
 public:
  // Every item at its initial value: Idle, the default settings, no window label, a new state
  // machine, no task or stop signal, all flags false, no source, no update version.
  AppState();

  AppSettings settings() const;
  void set_settings(AppSettings settings);

  std::optional<std::string> active_app_info() const;
  void set_active_app_info(std::optional<std::string> label);

  // The recording state as last published by the flows (a copy, message included).
  RecordingState recording_state() const;
  void set_recording_state(RecordingState state);

  std::optional<RecordingSource> recording_source() const;
  void set_recording_source(std::optional<RecordingSource> source);

  // The version of an update found by a check; never cleared while the program runs.
  std::optional<std::string> pending_update_version() const;
  void set_pending_update_version(std::string version);

  // The slots of the running recording. Storing drops what was there: a dropped sender wakes
  // its receiver; a dropped task handle releases the task without aborting it.
  void store_stop_signal(std::optional<OneshotSender> sender);
  std::optional<OneshotSender> take_stop_signal();
  void store_recording_task(std::optional<TaskHandle> task);
  std::optional<TaskHandle> take_recording_task();

  const std::shared_ptr<StateMachine>& state_machine() const { return state_machine_; }
  // True stops the capture loop and the audio-level task.
  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_flag_; }
  // True while a page captures a new shortcut: the main and push-to-talk hotkeys are ignored.
  const std::shared_ptr<std::atomic<bool>>& hotkeys_suspended() const { return hotkeys_suspended_; }
  // Failed registrations and shortcuts released by a capture (src/hotkey keeps it).
  const std::shared_ptr<HotkeyStatus>& hotkey_status() const { return hotkey_status_; }
  // True while the push-to-talk key is held.
  const std::shared_ptr<std::atomic<bool>>& ptt_active() const { return ptt_active_; }

  // Counts the recordings that have started. A recording's task and its error timer note the
  // number of their own recording, so that neither clears nor resets a newer one.
  const std::shared_ptr<std::atomic<std::uint64_t>>& recording_generation() const {
    return recording_generation_;
  }
  // A push-to-talk start is on its way to the transition; a release that arrives meanwhile sets
  // `ptt_release_pending`, and the start stops its recording as soon as it has begun.
  const std::shared_ptr<std::atomic<bool>>& ptt_start_pending() const { return ptt_start_pending_; }
  const std::shared_ptr<std::atomic<bool>>& ptt_release_pending() const {
    return ptt_release_pending_;
  }

 private:
  std::shared_ptr<Guarded<RecordingState>> recording_state_;
  std::shared_ptr<Guarded<AppSettings, std::shared_mutex>> settings_;
  std::shared_ptr<Guarded<std::optional<std::string>>> active_app_info_;
  std::shared_ptr<StateMachine> state_machine_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::shared_ptr<Slot<TaskHandle>> recording_task_;
  std::shared_ptr<Slot<OneshotSender>> stop_signal_;
  std::shared_ptr<std::atomic<bool>> hotkeys_suspended_;
  std::shared_ptr<std::atomic<bool>> ptt_active_;
  std::shared_ptr<Guarded<std::optional<RecordingSource>>> recording_source_;
  std::shared_ptr<Guarded<std::optional<std::string>>> pending_update_version_;
  std::shared_ptr<std::atomic<std::uint64_t>> recording_generation_;
  std::shared_ptr<std::atomic<bool>> ptt_start_pending_;
  std::shared_ptr<std::atomic<bool>> ptt_release_pending_;
  std::shared_ptr<HotkeyStatus> hotkey_status_;
};

}  // namespace larkscrib
