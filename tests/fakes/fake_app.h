#pragma once
// An application handle without a desktop: it owns a real runtime and records what core code
// asks of the shell.

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "fakes/fake_autostart.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_data_protection.h"
#include "fakes/fake_keyboard.h"
#include "fakes/fake_main_loop.h"
#include "fakes/fake_notifier.h"
#include "fakes/fake_tray.h"
#include "runtime/runtime.h"
#include "store/store.h"

namespace larkscrib::fakes {

struct EmittedEvent {
  std::string name;
  nlohmann::json payload;
  bool operator==(const EmittedEvent&) const = default;
};

// A window as the fake shell holds it.
struct FakeWindow {
  shell::WindowOptions options;
  bool visible = false;
  int focus_count = 0;  // how often it was given the focus after its creation
};

class FakeApp : public App {
 public:
  // With no data folder given, the folder cannot be resolved.
  explicit FakeApp(std::optional<std::filesystem::path> data_dir = std::nullopt);
  // Ends as the shell does: the main loop closes, the runtime shuts down, then the state goes.
  ~FakeApp() override;

  Result<void> emit(std::string_view event, const nlohmann::json& payload) override;
  Result<std::filesystem::path> app_data_dir() const override;
  Runtime& runtime() override { return runtime_; }
  // A thread of its own plays the main thread. As in the shell, window operations run there and
  // block a caller on another thread until they have.
  FakeMainLoop& main_loop() override { return main_loop_; }

  Result<void> build_window(const shell::WindowOptions& options) override;
  bool has_window(const std::string& label) override;
  Result<void> show_window(const std::string& label) override;
  Result<void> hide_window(const std::string& label) override;
  Result<void> focus_window(const std::string& label) override;
  Result<void> close_window(const std::string& label) override;
  Result<std::optional<shell::Monitor>> primary_monitor() override;

  // Live windows by label, and how many were ever built.
  std::map<std::string, FakeWindow> windows() const;
  int windows_built() const;
  // Every later window build fails with this text; nullopt builds again.
  void fail_window_builds(std::optional<std::string> error);
  // Every later window build lasts until `release` is ready, as a web view's start holds the
  // main thread.
  void hold_window_builds(std::shared_future<void> release);
  // What primary_monitor() answers (none by default).
  void set_primary_monitor(Result<std::optional<shell::Monitor>> monitor);

  // The in-memory clipboard and keyboard unless `use_clipboard` and `use_keyboard` pointed them
  // at others (the desktop's, in integration tests).
  platform::Clipboard& clipboard() override { return *clipboard_in_use_; }
  FakeClipboard& fake_clipboard() { return clipboard_; }
  void use_clipboard(platform::Clipboard& clipboard) { clipboard_in_use_ = &clipboard; }
  platform::KeyboardFactory& keyboard() override { return *keyboard_in_use_; }
  FakeKeyboardFactory& fake_keyboard() { return keyboard_; }
  void use_keyboard(platform::KeyboardFactory& keyboard) { keyboard_in_use_ = &keyboard; }
  FakeNotifier& notifier() override { return notifier_; }
  // The in-memory protection that data_protection() answers unless `use_data_protection`
  // pointed it at another (the real Secret Service, in integration tests).
  platform::DataProtection& data_protection() override { return *protection_; }
  FakeDataProtection& fake_protection() { return fake_protection_; }
  void use_data_protection(platform::DataProtection& protection) { protection_ = &protection; }

  // The in-memory tray unless `use_tray` pointed it at another (a real desktop's).
  platform::Tray& tray() override { return *tray_; }
  FakeTray& fake_tray() { return fake_tray_; }
  void use_tray(platform::Tray& tray) { tray_ = &tray; }

  FakeAutostart& autostart() override { return autostart_; }
  StoreRegistry& stores() override { return stores_; }
  // Records the request; the program would end.
  void exit(int code) override;
  std::vector<int> exit_requests() const;

  // Emits, window shows and hides, and the fake tray's changes in the order they happened:
  // "emit NAME", "build LABEL", "show LABEL", "hide LABEL", "menu ID", "tooltip ID", "icon ID".
  std::vector<std::string> journal() const;

  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view name) const;
  // Every later emit fails with this text (and is not recorded); nullopt delivers again.
  void fail_emits(std::optional<std::string> error);

 private:
  std::optional<std::filesystem::path> data_dir_;
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
  std::optional<std::string> emit_error_;
  std::map<std::string, FakeWindow> windows_;
  int windows_built_ = 0;
  std::optional<std::string> build_error_;
  std::optional<std::shared_future<void>> build_release_;
  Result<std::optional<shell::Monitor>> monitor_ = std::optional<shell::Monitor>{};
  FakeClipboard clipboard_;
  platform::Clipboard* clipboard_in_use_ = &clipboard_;
  FakeKeyboardFactory keyboard_;
  platform::KeyboardFactory* keyboard_in_use_ = &keyboard_;
  FakeNotifier notifier_;
  FakeDataProtection fake_protection_;
  platform::DataProtection* protection_ = &fake_protection_;
  std::vector<std::string> journal_;
  std::vector<int> exit_requests_;
  FakeTray fake_tray_;
  platform::Tray* tray_ = &fake_tray_;
  FakeAutostart autostart_;
  StoreRegistry stores_;
  FakeMainLoop main_loop_;  // ends after the runtime: tasks may await it to the last
  Runtime runtime_;
};

}  // namespace larkscrib::fakes
