#pragma once
// The application handle of the running program: windows and events go to the desktop shell,
// tasks to the program's runtime.

#include <memory>
#include <mutex>
#include <string>

#include "app/app.h"
#include "notifications/queued_notifier.h"
#include "platform/clipboard.h"
#include "platform/data_protection.h"
#include "platform/keyboard.h"
#include "platform/tray.h"
#include "runtime/runtime.h"
#include "shell/launch_at_login_plugin.h"
#include "shell/notification_plugin.h"
#include "shell/shell.h"
#include "store/store.h"

namespace larkscrib::shell {

// The plug-ins and the store registry whose services the application handle hands out.
struct AppPlugins {
  NotificationPlugin& notifications;
  LaunchAtLoginPlugin& launch_at_login;
  StoreRegistry& stores;
};

// The services the start-up made for the application handle to hand out; one left out is fatal
// when used.
struct AppServices {
  std::unique_ptr<platform::Clipboard> clipboard{};
  std::unique_ptr<platform::KeyboardFactory> keyboard{};
  std::unique_ptr<platform::DataProtection> data_protection{};
  std::unique_ptr<platform::Tray> tray{};
};

// The application's data folder: `identifier` inside the user's configuration folder.
Result<std::filesystem::path> app_data_dir_for(const std::string& identifier);

class ShellApp final : public App {
 public:
  // `identifier` names the data folder inside the user's configuration folder.
  ShellApp(Shell& shell, std::string identifier, AppPlugins plugins, AppServices services);
  ~ShellApp() override;

  Result<void> emit(std::string_view event, const nlohmann::json& payload) override;
  Result<std::filesystem::path> app_data_dir() const override;
  Runtime& runtime() override { return runtime_; }
  platform::MainLoop& main_loop() override { return shell_.main_loop(); }
  void exit(int code) override { shell_.exit(code); }
  // Fatal without a clipboard service.
  platform::Clipboard& clipboard() override;
  // Fatal without a keyboard simulator.
  platform::KeyboardFactory& keyboard() override;
  // The notification plug-in's service, reached through the blocking pool.
  platform::Notifier& notifier() override;
  // Fatal without a data-protection service.
  platform::DataProtection& data_protection() override;
  // Fatal without a tray service.
  platform::Tray& tray() override;
  platform::Autostart& autostart() override { return plugins_.launch_at_login.autostart(); }
  StoreRegistry& stores() override { return plugins_.stores; }

  Result<void> build_window(const WindowOptions& options) override;
  bool has_window(const std::string& label) override;
  Result<void> show_window(const std::string& label) override;
  Result<void> hide_window(const std::string& label) override;
  Result<void> focus_window(const std::string& label) override;
  Result<void> close_window(const std::string& label) override;
  Result<std::optional<Monitor>> primary_monitor() override;

 private:
  Shell& shell_;
  std::string identifier_;
  AppPlugins plugins_;
  std::unique_ptr<platform::KeyboardFactory> keyboard_;
  std::unique_ptr<platform::Clipboard> clipboard_;
  std::unique_ptr<platform::DataProtection> data_protection_;
  std::unique_ptr<platform::Tray> tray_;
  std::once_flag notifier_made_;
  std::unique_ptr<QueuedNotifier> notifier_;  // made on first use: the plug-in sets up first
  Runtime runtime_;  // last, so that it ends before the services its tasks use
};

}  // namespace larkscrib::shell
