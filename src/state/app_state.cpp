#include "state/app_state.h"

namespace larkscrib {

AppState::AppState()
    : recording_state_(std::make_shared<Guarded<RecordingState>>(RecordingState::idle(),
                                                                 "recording_state mutex poisoned")),
      settings_(std::make_shared<Guarded<AppSettings, std::shared_mutex>>(
          AppSettings::defaults(), "settings rwlock poisoned")),
      active_app_info_(std::make_shared<Guarded<std::optional<std::string>>>(
          std::nullopt, "active_app_info mutex poisoned")),
      state_machine_(std::make_shared<StateMachine>()),
      stop_flag_(std::make_shared<std::atomic<bool>>(false)),
      recording_task_(std::make_shared<Slot<TaskHandle>>()),
      stop_signal_(std::make_shared<Slot<OneshotSender>>()),
      hotkeys_suspended_(std::make_shared<std::atomic<bool>>(false)),
      ptt_active_(std::make_shared<std::atomic<bool>>(false)),
      recording_source_(std::make_shared<Guarded<std::optional<RecordingSource>>>(
          std::nullopt, "recording_source mutex poisoned")),
      pending_update_version_(std::make_shared<Guarded<std::optional<std::string>>>(
          std::nullopt, "pending_update_version mutex poisoned")),
      recording_generation_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      ptt_start_pending_(std::make_shared<std::atomic<bool>>(false)),
      ptt_release_pending_(std::make_shared<std::atomic<bool>>(false)),
      hotkey_status_(std::make_shared<HotkeyStatus>()) {}

AppSettings AppState::settings() const { return settings_->get(); }
void AppState::set_settings(AppSettings settings) { settings_->set(std::move(settings)); }

std::optional<std::string> AppState::active_app_info() const { return active_app_info_->get(); }
void AppState::set_active_app_info(std::optional<std::string> label) {
  active_app_info_->set(std::move(label));
}

RecordingState AppState::recording_state() const { return recording_state_->get(); }
void AppState::set_recording_state(RecordingState state) {
  recording_state_->set(std::move(state));
}

std::optional<RecordingSource> AppState::recording_source() const {
  return recording_source_->get();
}
void AppState::set_recording_source(std::optional<RecordingSource> source) {
  recording_source_->set(source);
}

std::optional<std::string> AppState::pending_update_version() const {
  return pending_update_version_->get();
}
void AppState::set_pending_update_version(std::string version) {
  pending_update_version_->set(std::move(version));
}

void AppState::store_stop_signal(std::optional<OneshotSender> sender) {
  stop_signal_->store(std::move(sender));
}
std::optional<OneshotSender> AppState::take_stop_signal() { return stop_signal_->take(); }

void AppState::store_recording_task(std::optional<TaskHandle> task) {
  recording_task_->store(std::move(task));
}
std::optional<TaskHandle> AppState::take_recording_task() { return recording_task_->take(); }

}  // namespace larkscrib
