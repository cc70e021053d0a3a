// The real program loaded with work of its own once its event loop is ready; the scenario comes
// from LARKSCRIB_DRIVER_SCENARIO.
//   load: the tray exists, four tasks log without pause and a fifth waits on a transcription
//         request to a peer that never answers.
//   busy: the main loop is held while tasks queue a hotkey registration and release and the
//         indicator window on it, publish an Idle tray and run a timer; it goes on once all four
//         tasks have done so (at most kHeld: the runtime waiting on the main loop is the fault).
//   window: the tray and a registered hotkey, as after setup; windows come from the tray.
//   update: the update page's installation of the update that the configured endpoint offers;
//           the program restarts into what it installed.
//   recording: a recording of the desktop's microphone, started as the main hotkey starts one,
//           runs for 2 s and goes on.
#include <netinet/in.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <string>

#include "hotkey/hotkey.h"
#include "platform/main_loop.h"
#include "publication/state_publication.h"
#include "runtime/sleep.h"
#include "startup/run.h"
#include "state_machine/recording_flows.h"
#include "transcription/request.h"
#include "tray/tray.h"
#include "update/update_checks.h"
#include "windows/program_windows.h"

namespace larkscrib {
namespace {

using namespace std::chrono_literals;
using platform::queue_on_main;
using platform::run_on_main;

// How long the busy main loop waits for the tasks: only a runtime that waits on it takes longer.
constexpr auto kHeld = 120s;

// Counts the tasks' steps that the busy main loop waits for.
class Steps {
 public:
  explicit Steps(int count) : left_(count) {}
  void done() {
    std::lock_guard lock(mutex_);
    if (--left_ == 0) all_done_.notify_all();
  }
  bool wait_all(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return all_done_.wait_for(lock, limit, [this] { return left_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_done_;
  int left_;
};

// A TCP peer that takes connections (the kernel's backlog does) and never answers.
std::string silent_peer() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size)) {
    spdlog::error("driver: no silent peer");
    return "http://127.0.0.1:9";
  }
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

Task<> tick(int task) {
  for (int n = 0;; ++n) {
    spdlog::info("task {} tick {}", task, n);
    co_await sleep_for(1ms);
  }
}

// Waits on a transfer as the transcription does: the task's end stops it.
Task<> transfer(App& app, std::filesystem::path wav) {
  std::stop_source stop;
  struct StopOnExit {
    std::stop_source& source;
    ~StopOnExit() { source.request_stop(); }
  } stop_on_exit{stop};
  TranscriptionRequest request;
  request.base_url = silent_peer();
  request.wav_path = std::move(wav);
  request.device_id = []() -> Result<std::string> { return std::string("driver"); };
  // Named: g++ 12 mishandles a temporary closure with such captures inside co_await.
  auto send = [request, token = stop.get_token()] {
    spdlog::info("driver: transfer started");
    auto reply = request_transcription(request, token);
    spdlog::info("driver: transfer returned: {}", reply ? "a reply" : reply.error());
    return reply;
  };
  auto reply = co_await app.runtime().spawn_blocking(std::move(send));
  spdlog::error("driver: the transfer ended before shutdown");
  (void)reply;
}

void load(App& app) {
  if (auto tray = create_tray(app); !tray) spdlog::error("driver: no tray: {}", tray.error());
  auto wav = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "driver.wav";
  std::ofstream(wav) << std::string(4096, 'w');
  for (int task = 1; task <= 4; ++task) app.runtime().spawn(tick(task));
  app.runtime().spawn(transfer(app, wav));
  spdlog::info("driver: loaded");
}

void busy(App& app) {
  if (auto tray = create_tray(app); !tray) spdlog::error("driver: no tray: {}", tray.error());
  // Outlives the main loop's wait: a task may still count once it has given up.
  static Steps steps(4);
  app.runtime().spawn([]() -> Task<> {
    co_await sleep_for(10ms);
    spdlog::info("driver: timer fired");
    steps.done();
  }());
  app.runtime().spawn([](App& app) -> Task<> {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto registering = queue_on_main(app.main_loop(), executor, [&app] {
      return register_cancel_hotkey(app.state<Hotkeys>(), "Ctrl+Alt+F9");
    });
    steps.done();
    auto registered = co_await std::move(registering);
    spdlog::info("driver: hotkey registered: {}", registered ? "ok" : registered.error());
    co_await run_on_main(app.main_loop(),
                         [&app] { unregister_shortcut(app.state<Hotkeys>(), "Ctrl+Alt+F9"); });
    spdlog::info("driver: hotkey released");
  }(app));
  app.runtime().spawn([](App& app) -> Task<> {
    update_tray_state(app, RecordingState::idle());
    spdlog::info("driver: tray published");
    steps.done();
    co_return;
  }(app));
  app.runtime().spawn([](App& app) -> Task<> {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto showing = queue_on_main(app.main_loop(), executor, [&app] {
      show_indicator(app);
      return app.has_window("indicator");
    });
    steps.done();
    bool shown = co_await std::move(showing);
    spdlog::info("driver: indicator shown: {}", shown);
  }(app));
  if (!steps.wait_all(kHeld))
    spdlog::error("driver: the tasks stood still while the loop was busy");
  spdlog::info("driver: main loop released");
}

void window(App& app) {
  if (auto tray = create_tray(app); !tray) spdlog::error("driver: no tray: {}", tray.error());
  auto registered = register_cancel_hotkey(app.state<Hotkeys>(), "Ctrl+Alt+F9");
  spdlog::info("driver: hotkey registered: {}", registered ? "ok" : registered.error());
}

void record(App& app) {
  app.runtime().spawn([](App& app) -> Task<> {
    Task<> starting = toggle_recording(app);
    co_await std::move(starting);
    co_await sleep_for(2s);
    spdlog::info("driver: recording for 2 s");
  }(app));
}

void install(App& app) {
  app.runtime().spawn([](App& app) -> Task<> {
    auto installed = co_await install_update(app);
    spdlog::error("driver: install_update answered: {}", installed ? "success" : installed.error());
  }(app));
}

}  // namespace
}  // namespace larkscrib

int main() {
  const char* scenario = std::getenv("LARKSCRIB_DRIVER_SCENARIO");
  const std::string name = scenario ? scenario : "load";
  if (name == "busy") larkscrib::run_with(larkscrib::busy);
  if (name == "window") larkscrib::run_with(larkscrib::window);
  if (name == "update") larkscrib::run_with(larkscrib::install);
  if (name == "recording") larkscrib::run_with(larkscrib::record);
  larkscrib::run_with(larkscrib::load);
}
