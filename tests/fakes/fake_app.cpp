/*
 * Stands in for the application shell in tests: instead of driving a desktop it records events,
 * exit codes and windows in memory. Window calls go through the main loop and then take the mutex,
 * while the test's own reads and settings take the mutex alone and so work from its thread even
 * when the main loop is held. Emits, tray entries and window builds, shows and hides share one
 * journal, which gives their order across kinds.
 */
#include "fakes/fake_app.h"

#include <chrono>

namespace larkscrib::fakes {

// The stores take their folder from app_data_dir(), which reads data_dir_, so data_dir_ has to be
// declared before stores_ in the class.
FakeApp::FakeApp(std::optional<std::filesystem::path> data_dir)
    : data_dir_(std::move(data_dir)),
      fake_tray_([this](std::string entry) {
        std::lock_guard lock(mutex_);
        journal_.push_back(std::move(entry));
      }),
      stores_(FakeApp::app_data_dir()) {}

std::vector<std::string> FakeApp::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

// In the shell's order (docs/threads.md, "Shutdown"): the main loop closes, since its work may
// hand values to the runtime; then the runtime ends, aborting every task, so that none can look
// up the managed state once it is dropped. The state goes while the runtime object still
// exists: its stop signals and task handles may post to the runtime's context.
FakeApp::~FakeApp() {
  main_loop_.close();
  runtime_.shutdown(std::chrono::seconds(10));
  drop_managed_state();
}

// A failing emit leaves no trace: the error returns before the event or its journal entry is
// added.
Result<void> FakeApp::emit(std::string_view event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  if (emit_error_) return fail(*emit_error_);
  events_.push_back({std::string(event), payload});
  journal_.push_back("emit " + std::string(event));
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
  // events() locks and returns a copy, so the filter runs without the mutex; taking it here as
  // well would lock it twice.
  for (auto& event : events()) {
    if (event.name == name) named.push_back(event);
  }
  return named;
}

void FakeApp::fail_emits(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  emit_error_ = std::move(error);
}

// Only notes the code; the process and the main loop go on, and repeated requests are kept in
// order.
void FakeApp::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_requests_.push_back(code);
}

std::vector<int> FakeApp::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

Result<void> FakeApp::build_window(const shell::WindowOptions& options) {
  return main_loop_.call([&]() -> Result<void> {
    std::unique_lock lock(mutex_);
    if (auto release = build_release_) {
      // The mutex is let go during the wait, so that a test can still read the state or set a
      // build error while this build keeps the main loop occupied.
      lock.unlock();
      release->wait();
      lock.lock();
    }
    // Checked after the wait, so an error set while the build was held still applies to it.
    if (build_error_) return fail(*build_error_);
    if (windows_.contains(options.label)) {
      return fail("a window with the label `" + options.label + "` already exists");
    }
    windows_[options.label] = FakeWindow{options, options.visible, 0};
    journal_.push_back("build " + options.label);
    // Counts successful builds and never goes down: build, close and build again under one label
    // gives 2, with one window in the map.
    ++windows_built_;
    return {};
  });
}

bool FakeApp::has_window(const std::string& label) {
  return main_loop_.call([&] {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
  });
}

namespace {
Result<void> missing(const std::string& label) { return fail("window `" + label + "` not found"); }
}  // namespace

Result<void> FakeApp::show_window(const std::string& label) {
  return main_loop_.call([&]() -> Result<void> {
    std::lock_guard lock(mutex_);
    auto window = windows_.find(label);
    if (window == windows_.end()) return missing(label);
    window->second.visible = true;
    journal_.push_back("show " + label);
    return {};
  });
}

Result<void> FakeApp::hide_window(const std::string& label) {
  return main_loop_.call([&]() -> Result<void> {
    std::lock_guard lock(mutex_);
    auto window = windows_.find(label);
    if (window == windows_.end()) return missing(label);
    window->second.visible = false;
    journal_.push_back("hide " + label);
    return {};
  });
}

Result<void> FakeApp::focus_window(const std::string& label) {
  return main_loop_.call([&]() -> Result<void> {
    std::lock_guard lock(mutex_);
    auto window = windows_.find(label);
    if (window == windows_.end()) return missing(label);
    // Focus is counted on the window and not journaled.
    ++window->second.focus_count;
    return {};
  });
}

Result<void> FakeApp::close_window(const std::string& label) {
  return main_loop_.call([&]() -> Result<void> {
    std::lock_guard lock(mutex_);
    if (windows_.erase(label) == 0) return missing(label);
    return {};
  });
}

Result<std::optional<shell::Monitor>> FakeApp::primary_monitor() {
  return main_loop_.call([&]() -> Result<std::optional<shell::Monitor>> {
    std::lock_guard lock(mutex_);
    return monitor_;
  });
}

std::map<std::string, FakeWindow> FakeApp::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

int FakeApp::windows_built() const {
  std::lock_guard lock(mutex_);
  return windows_built_;
}

// The future must be valid, since builds wait on it. The hold stays set, but once the future is
// ready later builds pass straight through.
void FakeApp::hold_window_builds(std::shared_future<void> release) {
  std::lock_guard lock(mutex_);
  build_release_ = std::move(release);
}

// An empty value lets builds succeed again.
void FakeApp::fail_window_builds(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  build_error_ = std::move(error);
}

void FakeApp::set_primary_monitor(Result<std::optional<shell::Monitor>> monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = std::move(monitor);
}

}  // namespace larkscrib::fakes
