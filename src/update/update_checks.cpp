/*
 * Runs the update flows as coroutines that share one sequence: look up the UpdaterAccess managed
 * in the App, obtain an UpdateSource from it, run the source's check as a blocking job and reduce
 * the answer to an Outcome. The start-up, tray and page flows differ mainly in how they report
 * that Outcome. A found version is stored in AppState before the tray state is published again.
 * The installation does not reuse an earlier result: it checks again and passes the release it has
 * just received to the source. The restart is asked for only after a successful install.
 */
#include "update/update_checks.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/app.h"
#include "notifications/notifications.h"
#include "platform/main_loop.h"
#include "publication/state_publication.h"
#include "runtime/sleep.h"
#include "runtime/wake_event.h"
#include "state/app_state.h"
#include "windows/program_windows.h"

namespace larkscrib {
namespace {

using update::Release;
using update::UpdateSource;

enum class Outcome { Found, None, NoneForPlatform, Failed };

// The release is set only for Found, so the flows dereference it in that case alone. The error
// text is filled for Failed and also for NoneForPlatform, which starts out as a failed check.
struct CheckResult {
  Outcome outcome;
  std::optional<Release> release;
  std::string error;
};

Result<std::shared_ptr<UpdateSource>> obtain_updater(App& app) {
  auto* access = app.try_state<UpdaterAccess>();
  // Calling an empty std::function would throw, so an access whose obtain was never assigned gives
  // the same error as a missing access.
  if (!access || !access->obtain) return fail("the updater plug-in is not set up");
  return access->obtain();
}

// A build without an update key: not a failure, so nothing is logged as one.
bool updates_set_up(App& app) {
  auto* access = app.try_state<UpdaterAccess>();
  // A missing access counts as set up, so the flow goes on to obtain_updater and reports its error
  // instead of passing for a build without a key.
  return !access || access->set_up;
}

std::string current_version(App& app) {
  auto* access = app.try_state<UpdaterAccess>();
  return access ? access->current_version : std::string();
}

// The outer Result belongs to the blocking job, the inner one to the work it ran. Callers see one
// Result carrying whichever error occurred.
template <class T>
Result<T> flatten(Result<Result<T>> outcome) {
  if (!outcome) return fail(outcome.error());
  return std::move(*outcome);
}

// Jobs are named before they are awaited: a capturing lambda made inside a co_await expression
// is destroyed twice by this compiler.
Task<Result<std::optional<Release>>> run_check(App& app, std::shared_ptr<UpdateSource> source) {
  // The closure holds its own reference to the source, so the source stays alive for as long as
  // the job exists, even if the awaiting coroutine is destroyed first.
  auto check = [source] { return source->check(); };
  co_return flatten(co_await app.runtime().spawn_blocking(std::move(check)));
}

Task<CheckResult> classify_check(App& app, std::shared_ptr<UpdateSource> source) {
  auto checked = co_await run_check(app, std::move(source));
  if (!checked) {
    // The choice rests on the error text alone: a message containing "platforms" means that the
    // release has nothing for this platform, and any other message is a failure. Rewording the
    // errors that reach this point can therefore change the outcome.
    const bool platform_missing = checked.error().find("platforms") != std::string::npos;
    co_return CheckResult{platform_missing ? Outcome::NoneForPlatform : Outcome::Failed,
                          std::nullopt, checked.error()};
  }
  // Two layers are tested in turn: the Result above says whether the check worked, the optional
  // here whether it found a release.
  if (!*checked) co_return CheckResult{Outcome::None, std::nullopt, {}};
  co_return CheckResult{Outcome::Found, std::move(*checked), {}};
}

// Stores the version, then republishes the unchanged state so the tray offers the update.
void store_and_republish(App& app, const std::string& version) {
  auto& state = app.state<AppState>();
  state.set_pending_update_version(version);
  update_tray_state(app, state.recording_state());
}

void notify_check_failed(App& app, const std::string& error) {
  notify(app.notifier(), "LarkScrib — Error", fmt::format("Update check failed: {}", error));
}

}  // namespace

// The latest_version key is always written, as null when there is none, so a reader of the JSON
// need not handle a missing key.
void to_json(nlohmann::json& json, const UpdateInfo& info) {
  json =
      nlohmann::json{{"current_version", info.current_version},
                     {"latest_version", info.latest_version ? nlohmann::json(*info.latest_version)
                                                            : nlohmann::json(nullptr)},
                     {"update_available", info.update_available}};
}

// The coroutine keeps only a reference to the App across its waits, so the App must outlive the
// task. The same holds for the other flows here.
Task<> startup_update_check(App& app, std::chrono::steady_clock::duration delay) {
  co_await sleep_for(delay);
  if (!updates_set_up(app)) {
    spdlog::info("updates are not set up in this build: it has no update signing key");
    co_return;
  }
  auto updater = obtain_updater(app);
  if (!updater) {
    spdlog::error("updater init failed: {}", updater.error());
    co_return;
  }
  const auto result = co_await classify_check(app, std::move(*updater));
  switch (result.outcome) {
    case Outcome::Found:
      spdlog::info("update available: v{}", result.release->version);
      app.state<AppState>().set_pending_update_version(result.release->version);
      notify(app.notifier(), "LarkScrib Update Available",
             fmt::format("Version {} is ready to install.", result.release->version));
      // The recording state is read here, after the waits, so a recording that began during the
      // delay or the check is published as it is now.
      update_tray_state(app, app.state<AppState>().recording_state());
      break;
    case Outcome::None:
      spdlog::info("app is up to date");
      break;
    case Outcome::NoneForPlatform:
      spdlog::info("no update available for this platform");
      break;
    // A failed start-up check is only logged, while the manual check also notifies the user.
    case Outcome::Failed:
      spdlog::error("update check failed: {}", result.error);
      break;
  }
}

Task<> manual_update_check(App& app) {
  spdlog::info("manual update check triggered");
  if (!updates_set_up(app)) {
    notify(app.notifier(), "LarkScrib", std::string(kUpdatesNotSetUp));
    co_return;
  }
  auto updater = obtain_updater(app);
  if (!updater) {
    spdlog::error("updater init failed: {}", updater.error());
    notify_check_failed(app, updater.error());
    co_return;
  }
  const auto result = co_await classify_check(app, std::move(*updater));
  switch (result.outcome) {
    case Outcome::Found: {
      spdlog::info("update found: v{}", result.release->version);
      store_and_republish(app, result.release->version);
      // Windows are the main thread's: the task awaits the opening there.
      auto open = [&app] { return open_update_window(app); };
      // By now the version is stored and the tray republished, so if the window fails to open, the
      // error is logged and the stored offer remains.
      Task<Result<void>> opening = platform::run_on_main(app.main_loop(), std::move(open));
      if (auto opened = co_await std::move(opening); !opened)
        spdlog::error("Failed to open update window: {}", opened.error());
      break;
    }
    case Outcome::None:
      spdlog::info("already up to date");
      notify(app.notifier(), "LarkScrib", "You're on the latest version.");
      break;
    // The user reads the same message as for None; only the log tells the two cases apart.
    case Outcome::NoneForPlatform:
      spdlog::info("no update available for this platform");
      notify(app.notifier(), "LarkScrib", "You're on the latest version.");
      break;
    case Outcome::Failed:
      spdlog::error("update check failed: {}", result.error);
      notify_check_failed(app, result.error);
      break;
  }
}

Task<Result<UpdateInfo>> check_for_update_info(App& app) {
  UpdateInfo info;
  info.current_version = current_version(app);
  if (!updates_set_up(app)) co_return fail(std::string(kUpdatesNotSetUp));
  auto updater = obtain_updater(app);
  if (!updater) co_return fail(fmt::format("updater init failed: {}", updater.error()));
  const auto result = co_await classify_check(app, std::move(*updater));
  switch (result.outcome) {
    case Outcome::Found:
      store_and_republish(app, result.release->version);
      info.latest_version = result.release->version;
      info.update_available = true;
      break;
    // Both cases keep the defaults of info: no latest version and update_available false. The page
    // gets a successful answer, not an error.
    case Outcome::None:
    case Outcome::NoneForPlatform:
      break;
    case Outcome::Failed:
      co_return fail(fmt::format("update check failed: {}", result.error));
  }
  co_return info;
}

namespace {

// Checks again, then downloads, verifies and installs what the endpoint offers now.
Task<Result<void>> install_offered_update(App& app) {
  if (!updates_set_up(app)) co_return fail(std::string(kUpdatesNotSetUp));
  auto updater = obtain_updater(app);
  if (!updater) co_return fail(fmt::format("updater init failed: {}", updater.error()));
  auto source = std::move(*updater);
  // The source is copied into the check, not moved, because the download below needs it again.
  auto checked = co_await run_check(app, source);
  // This path uses run_check without classify_check, so a release lacking this platform is
  // reported here as a failed check, not as no update.
  if (!checked) co_return fail(fmt::format("update check failed: {}", checked.error()));
  if (!*checked) co_return fail("No update available");
  // The first star opens the Result, the second the optional; both were tested above.
  const Release release = std::move(**checked);
  spdlog::info("downloading v{}...", release.version);
  // The job captures copies of the source and the release, so it depends on nothing in this
  // coroutine's frame while it runs.
  auto download_and_install = [source, release] { return source->download_and_install(release); };
  auto installed = flatten(co_await app.runtime().spawn_blocking(std::move(download_and_install)));
  if (!installed) co_return fail(fmt::format("update install failed: {}", installed.error()));
  co_return Result<void>{};
}

}  // namespace

Task<Result<void>> install_update(App& app) {
  Task<Result<void>> installing = install_offered_update(app);
  if (auto installed = co_await std::move(installing); !installed) co_return installed;
  spdlog::info("update installed, restarting...");
  // The access can be taken without a test: the installation succeeded, so obtain_updater has
  // already found it.
  app.state<UpdaterAccess>().restart();
  // The program ends through its shutdown, which aborts this task at this wait: the page is
  // never answered, as when the process is replaced.
  WakeEvent ended_by_shutdown(co_await asio::this_coro::executor);
  // Nothing in this function sets the event, so the wait holds the task until the shutdown aborts
  // it. Returning instead would answer the page while the restart is still under way.
  co_await ended_by_shutdown.wait();
  co_return fail("the program did not end for its restart");
}

}  // namespace larkscrib
