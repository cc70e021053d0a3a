/*
 * Creates the shared items and forwards each read and write to the item's own lock. The getters
 * return copies, so a caller keeps a snapshot that later writes do not change.
 */
#include "state/app_state.h"

namespace larkscrib {

AppState::AppState()
    : settings_(std::make_shared<Guarded<AppSettings, std::shared_mutex>>(
          AppSettings::defaults(), "settings rwlock poisoned")),
      active_app_info_(std::make_shared<Guarded<std::optional<std::string>>>(
          std::nullopt, "active_app_info mutex poisoned")),
      session_(std::make_shared<RecordingSession>()),
      stop_flag_(std::make_shared<std::atomic<bool>>(false)),
      pending_update_version_(std::make_shared<Guarded<std::optional<std::string>>>(
          std::nullopt, "pending_update_version mutex poisoned")) {}

AppSettings AppState::settings() const { return settings_->get(); }
// Replaces the settings as a whole. Reading, editing and storing them again is not one step under
// the lock.
void AppState::set_settings(AppSettings settings) { settings_->set(std::move(settings)); }

std::optional<std::string> AppState::active_app_info() const { return active_app_info_->get(); }
void AppState::set_active_app_info(std::optional<std::string> label) {
  active_app_info_->set(std::move(label));
}

std::optional<std::string> AppState::pending_update_version() const {
  return pending_update_version_->get();
}
// Takes a plain string, so a stored version can be replaced but not set back to none.
void AppState::set_pending_update_version(std::string version) {
  pending_update_version_->set(std::move(version));
}

}  // namespace larkscrib
