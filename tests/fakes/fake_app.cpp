#include "fakes/fake_app.h"

namespace larkscrib::fakes {

FakeApp::FakeApp(std::optional<std::filesystem::path> data_dir) : data_dir_(std::move(data_dir)) {}

// Managed state may hold stop signals and task handles; drop it while the runtime still runs.
FakeApp::~FakeApp() { drop_managed_state(); }

Result<void> FakeApp::emit(std::string_view event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  if (emit_error_) return fail(*emit_error_);
  events_.push_back({std::string(event), payload});
  return {};
}

Result<std::filesystem::path> FakeApp::app_data_dir() const {
  if (!data_dir_) return fail("the application data folder cannot be resolved");
  return *data_dir_;
}

std::vector<EmittedEvent> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> FakeApp::events_named(std::string_view name) const {
  std::vector<EmittedEvent> named;
  for (auto& event : events()) {
    if (event.name == name) named.push_back(event);
  }
  return named;
}

void FakeApp::fail_emits(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  emit_error_ = std::move(error);
}

platform::GlobalShortcuts& FakeApp::global_shortcuts() { return *shortcuts_; }

void FakeApp::use_global_shortcuts(platform::GlobalShortcuts& shortcuts) {
  shortcuts_ = &shortcuts;
}

}  // namespace larkscrib::fakes
