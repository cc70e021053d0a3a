/*
 * Walks the running program through its start state in one pass, on one loaded copy of the
 * settings that goes to the shared state, the log, the login entry and the hotkeys. A failed tray
 * or onboarding window ends the pass early with its error; failures in the settings, login and
 * hotkey steps are logged or absorbed so that the program still starts. The tray actions and
 * service links built here connect the recording flows to the tray and the history.
 */
#include "startup/setup_app.h"

#include <spdlog/spdlog.h>

#include "app/app.h"
#include "app_config/app_config.h"
#include "audio/recorder.h"
#include "commands/history_commands.h"
#include "hotkey/hotkey.h"
#include "notifications/notifications.h"
#include "platform/autostart.h"
#include "publication/state_publication.h"
#include "settings/settings_store.h"
#include "state/app_state.h"
#include "tray/tray.h"
#include "update/update_checks.h"
#include "windows/program_windows.h"

namespace larkscrib {

namespace {

// A failed load gives the defaults, so the later steps have settings to work with either way.
AppSettings settings_or_defaults(App& app) {
  auto loaded = load_settings(app.stores());
  return loaded ? std::move(loaded).value() : AppSettings::defaults();
}

void log_settings(App& app, const AppSettings& settings) {
  if (auto folder = app.app_data_dir()) {
    spdlog::debug("settings stored at: {}/settings.json", folder->string());
  }
  spdlog::debug("loaded: language={}, auto_paste={}, hotkey={}, backend={}", settings.language,
                settings.auto_paste, settings.hotkey, load_app_config().backend.url);
}

// Outcomes are ignored: the entry is aligned again at the next start.
void align_launch_at_login(platform::Autostart& autostart, bool wanted) {
  auto enabled = autostart.is_enabled();
  // An unreadable entry counts as unknown, not as off: enabling is then still tried when wanted,
  // but nothing is disabled.
  if (enabled && *enabled == wanted) return;
  if (wanted) {
    (void)autostart.enable();
  } else if (enabled) {
    (void)autostart.disable();
  }
}

void register_hotkeys(Hotkeys& hotkeys, const AppSettings& settings) {
  // The two keys are independent: a refused toggle key is logged and push-to-talk is still tried.
  if (auto done = register_hotkey(hotkeys, settings.hotkey); !done) {
    spdlog::error("Failed to register global hotkey '{}': {}", settings.hotkey, done.error());
  }
  // An empty text means that no push-to-talk key is set.
  if (settings.ptt_hotkey.empty()) return;
  if (auto done = register_ptt_hotkey(hotkeys, settings.ptt_hotkey); !done) {
    spdlog::error("Failed to register PTT hotkey '{}': {}", settings.ptt_hotkey, done.error());
  }
}

}  // namespace

TrayActions program_tray_actions() {
  return {.check_for_updates = [](App& app) {
    app.runtime().spawn(manual_update_check(app));  // detached
  }};
}

// Replaces three links and passes the other services through. The lambdas hold a reference to the
// app, so the services must not be called after it is gone.
RecordingServices with_program_links(App& app, RecordingServices services) {
  services.publish_state = [&app](const RecordingState& state) { update_tray_state(app, state); };
  services.dismiss_menu = [&app] { dismiss_tray_menu(app); };
  services.open_history = [&app] { return open_history(app); };
  return services;
}

Result<void> setup_app(App& app, std::chrono::steady_clock::duration update_check_delay) {
  AppState& state = app.state<AppState>();
  const RecordingState initial = state.recording_state();

  if (auto tray = create_tray(app, program_tray_actions()); !tray) return tray;
  update_tray_state(app, initial);

  remove_recording_file();

  spdlog::debug("notification permission: platform default");
  init_notifications(app.notifier());

  AppSettings settings = settings_or_defaults(app);
  // Stored before the hotkeys are registered, so that a flow started by a key finds the loaded
  // settings and not the defaults that AppState begins with.
  state.set_settings(settings);
  log_settings(app, settings);

  align_launch_at_login(app.autostart(), settings.launch_at_login);

  if (settings.onboarding_completed) {
    register_hotkeys(app.state<Hotkeys>(), settings);
  } else {
    auto monitor = app.primary_monitor();
    // The query gives a result around an optional: a failed query is handled like having no
    // monitor.
    auto opened = app.build_window(onboarding_window_options(monitor ? *monitor : std::nullopt));
    if (!opened) return opened;
  }

  // Spawned, not awaited, so the set-up returns without sitting out the delay.
  app.runtime().spawn(startup_update_check(app, update_check_delay));
  return {};
}

}  // namespace larkscrib
