/*
 * Gives the application one object through which it reaches the shell and the platform services.
 * Window calls and events are forwarded to the shell, which moves them to the main thread. The
 * services are handed over at construction and may be absent, in which case the first use ends the
 * program; the notifier is built on first request.
 */
#include "shell/shell_app.h"

#include "common/fatal.h"
#include "platform/folders.h"

namespace larkscrib::shell {

// The shell is held by reference and must outlive this object.
ShellApp::ShellApp(Shell& shell, std::string identifier, AppPlugins plugins, AppServices services)
    : shell_(shell),
      identifier_(std::move(identifier)),
      plugins_(plugins),
      keyboard_(std::move(services.keyboard)),
      clipboard_(std::move(services.clipboard)),
      data_protection_(std::move(services.data_protection)),
      tray_(std::move(services.tray)) {}

// Managed state may hold stop signals and task handles; drop it while the runtime still runs.
ShellApp::~ShellApp() { drop_managed_state(); }

Result<void> ShellApp::emit(std::string_view event, const nlohmann::json& payload) {
  // Name and payload are copied because delivery may happen after this returns. Success means the
  // event was handed over, not that a page received it.
  shell_.emit(std::string(event), payload);
  return {};
}

platform::Clipboard& ShellApp::clipboard() {
  // The dereference below relies on fatal not returning, as do the three accessors that follow.
  if (!clipboard_) fatal("the clipboard is used before a clipboard service was provided");
  return *clipboard_;
}

platform::KeyboardFactory& ShellApp::keyboard() {
  if (!keyboard_) fatal("the keyboard is used before a keyboard simulator was provided");
  return *keyboard_;
}

platform::DataProtection& ShellApp::data_protection() {
  if (!data_protection_) fatal("secrets are used before a data-protection service was provided");
  return *data_protection_;
}

platform::Tray& ShellApp::tray() {
  if (!tray_) fatal("the tray is used before a tray service was provided");
  return *tray_;
}

platform::Notifier& ShellApp::notifier() {
  // Threads racing for the first use wait here and then share one notifier.
  std::call_once(notifier_made_, [this] {
    notifier_ = std::make_unique<QueuedNotifier>(runtime_, plugins_.notifications.notifier());
  });
  return *notifier_;
}

Result<std::filesystem::path> app_data_dir_for(const std::string& identifier) {
  auto config = platform::config_home();
  if (!config) return fail("the application data folder cannot be resolved");
  // Only joins the path, without creating the folder: /cfg and "demo" give /cfg/demo. An absolute
  // identifier would replace the base.
  return *config / identifier;
}

Result<std::filesystem::path> ShellApp::app_data_dir() const {
  return app_data_dir_for(identifier_);
}

Result<void> ShellApp::build_window(const WindowOptions& options) {
  return shell_.build_window(options);
}
bool ShellApp::has_window(const std::string& label) { return shell_.has_window(label); }
Result<void> ShellApp::show_window(const std::string& label) { return shell_.show_window(label); }
Result<void> ShellApp::hide_window(const std::string& label) { return shell_.hide_window(label); }
Result<void> ShellApp::focus_window(const std::string& label) { return shell_.focus_window(label); }
Result<void> ShellApp::close_window(const std::string& label) { return shell_.close_window(label); }
Result<std::optional<Monitor>> ShellApp::primary_monitor() { return shell_.primary_monitor(); }

}  // namespace larkscrib::shell
