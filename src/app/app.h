#pragma once
// The application handle: the one way core code reaches the desktop shell. The GTK shell
// implements it; tests use the recording fake in tests/fakes.

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "app/window.h"
#include "common/result.h"

namespace larkscrib {

class Runtime;
class StoreRegistry;
namespace platform {
class Autostart;
class DataProtection;
class Clipboard;
class KeyboardFactory;
class MainLoop;
class Notifier;
class Tray;
}  // namespace platform

class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  virtual ~App() = default;

  // Managed state, found by its type. Registering a type twice is fatal.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    manage_erased(typeid(T), std::move(value));
  }

  // The managed value of type T; a type that was never registered is fatal.
  template <class T>
  T& state() const {
    return *static_cast<T*>(state_erased(typeid(T)));
  }

  template <class T>
  T* try_state() const {
    return static_cast<T*>(try_state_erased(typeid(T)));
  }

  // Sends the event with its payload to every page; the error says why it could not be sent.
  virtual Result<void> emit(std::string_view event, const nlohmann::json& payload) = 0;

  // The application's data folder (created by whoever writes into it); an error when it cannot
  // be resolved.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;

  // The asynchronous runtime that runs the program's tasks and blocking jobs.
  virtual Runtime& runtime() = 0;

  // The hand-off to the main thread (platform/main_loop.h): `post` from any thread, and
  // `co_await platform::run_on_main(app.main_loop(), work)` from a task.
  virtual platform::MainLoop& main_loop() = 0;

  // Web-view windows, found by label. Performed on the main thread: a caller on another thread
  // blocks until they have run, so a task never calls them directly but awaits them through
  // `run_on_main`, and no caller holds what the main thread may wait for.
  // Building fails when the label is already in use; the others fail when there is no window.
  virtual Result<void> build_window(const shell::WindowOptions& options) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual Result<void> show_window(const std::string& label) = 0;
  virtual Result<void> hide_window(const std::string& label) = 0;
  virtual Result<void> focus_window(const std::string& label) = 0;
  virtual Result<void> close_window(const std::string& label) = 0;
  // The primary monitor's size in physical pixels and its scale factor; none when there is no
  // primary monitor.
  virtual Result<std::optional<shell::Monitor>> primary_monitor() = 0;

  // The system clipboard.
  virtual platform::Clipboard& clipboard() = 0;

  // Simulated key presses to the focused window.
  virtual platform::KeyboardFactory& keyboard() = 0;

  // The notification plug-in.
  virtual platform::Notifier& notifier() = 0;

  // Protection of secrets for the current user (callable from any thread).
  virtual platform::DataProtection& data_protection() = 0;

  // The notification-area icons (callable from any thread; handlers run on the main thread).
  virtual platform::Tray& tray() = 0;

  // The launch-at-login entry.
  virtual platform::Autostart& autostart() = 0;

  // The open store files of the data folder, one per file (see store/store.h).
  virtual StoreRegistry& stores() = 0;

  // Ends the program with `code` through its one shutdown path (docs/threads.md): the event loop
  // stops, then tasks, blocking jobs and threads end, the log is flushed and the process exits.
  // Any thread; returns at once.
  virtual void exit(int code) = 0;

 protected:
  App() = default;

  // For shells whose runtime ends before this base: managed state can hold tasks' signals and
  // handles, so it is dropped while the runtime still runs.
  void drop_managed_state();

 private:
  void manage_erased(std::type_index type, std::shared_ptr<void> value);
  void* state_erased(std::type_index type) const;
  void* try_state_erased(std::type_index type) const;

  mutable std::mutex managed_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> managed_;
};

}  // namespace larkscrib
