/*
 * Builds the tray icon and its menu and carries out what the user picks there. The menu is made
 * afresh from a recording state and any pending update, and its entries are tied to
 * on_tray_menu_event only by their id strings. Recording actions are spawned on the runtime and
 * windows are opened directly, with failures going to the log.
 */
#include "tray/tray.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <memory>

#include "app/app.h"
#include "hotkey/hotkey.h"
#include "platform/main_loop.h"
#include "settings/settings_store.h"
#include "state/app_state.h"
#include "tray/tray_icons.h"
#include "windows/program_windows.h"

namespace larkscrib {
namespace {

using Kind = RecordingState::Kind;
using platform::TrayMenuItem;

// One set of texts per state, so that the menu and the tooltip cannot disagree about it.
struct StateTexts {
  const char* status;
  const char* toggle;
  bool toggle_enabled;
  const char* tooltip;
};

// Error leaves the switch for the final return, which also covers a kind without a case.
StateTexts texts_for(const RecordingState& state) {
  switch (state.kind()) {
    case Kind::Idle:
      return {"Ready", "Start Recording", true, "LarkScrib — Ready"};
    case Kind::Recording:
      return {"🔴 Recording...", "Stop Recording", true, "LarkScrib — Recording..."};
    case Kind::Transcribing:
      return {"⏳ Transcribing...", "Please wait...", false, "LarkScrib — Transcribing..."};
    case Kind::Error:
      break;
  }
  return {"⚠️ Error", "Start Recording", true, "LarkScrib — Error"};
}

void log_failure(const char* what, const Result<void>& result) {
  if (!result) spdlog::error("{}: {}", what, result.error());
}

}  // namespace

const char* tray_tooltip(const RecordingState& state) { return texts_for(state).tooltip; }

// Each id added here needs a matching branch in on_tray_menu_event. "status" has none because the
// entry is a disabled label.
platform::TrayMenu build_tray_menu(App& app, const RecordingState& state) {
  const auto texts = texts_for(state);
  platform::TrayMenu menu{TrayMenuItem::item("status", texts.status, false),
                          TrayMenuItem::item("toggle", texts.toggle, texts.toggle_enabled)};
  // Cancelling is offered only while recording; during transcription the toggle entry is disabled
  // too.
  if (state.is(Kind::Recording)) menu.push_back(TrayMenuItem::item("cancel", "Cancel Recording"));
  menu.push_back(TrayMenuItem::divider());
  if (auto version = pending_update_version(app)) {
    menu.push_back(TrayMenuItem::item("install_update", fmt::format("Update to v{}", *version)));
  } else {
    menu.push_back(TrayMenuItem::item("check_update", "Check for Updates"));
  }
  menu.push_back(TrayMenuItem::divider());
  menu.push_back(TrayMenuItem::item("history", "History"));
  menu.push_back(TrayMenuItem::item("settings", "Settings"));
  menu.push_back(TrayMenuItem::divider());
  menu.push_back(TrayMenuItem::item("quit", "Quit"));
  return menu;
}

Result<void> create_tray(App& app, TrayActions actions) {
  platform::TrayIconOptions options;
  options.id = kMainTray;
  options.title = "LarkScrib";
  options.menu = build_tray_menu(app, RecordingState::idle());
  options.icon = decode_tray_png(system_tray_png());
  // On macOS a template image is recoloured by the system to suit the menu bar.
  options.icon_as_template = true;
  // Leaves the left click to on_tray_icon_event, which opens the settings.
  options.menu_on_left_click = false;
  // The closure owns the actions but only refers to the app, so the app must outlive the icon's
  // callbacks.
  options.on_menu_event = [&app, actions = std::move(actions)](const std::string& item_id) {
    on_tray_menu_event(app, actions, item_id);
  };
  options.on_icon_event = [&app](const platform::TrayIconEvent& event) {
    on_tray_icon_event(app, event);
  };
  return app.tray().build(std::move(options));
}

// Takes the menu off the icon and then attaches a new one, which carries the idle texts whatever
// the recording state. Without a tray icon it does nothing.
void dismiss_tray_menu(App& app) {
  auto icon = app.tray().find(kMainTray);
  if (!icon) return;
  (void)icon->set_menu(std::nullopt);
  (void)icon->set_menu(build_tray_menu(app, RecordingState::idle()));
}

std::optional<std::string> pending_update_version(App& app) {
  auto* state = app.try_state<AppState>();
  // No AppState counts as no pending update, so the menu then offers "Check for Updates".
  if (!state) return std::nullopt;
  return state->pending_update_version();
}

bool overlay_enabled(App& app) {
  auto settings = load_settings(app.stores());
  // Settings that cannot be loaded leave the overlay on.
  return settings ? settings->show_recording_overlay : true;
}

// An id that matches no branch is ignored.
void on_tray_menu_event(App& app, const TrayActions& actions, const std::string& item_id) {
  if (item_id == "quit") {
    app.exit(0);
  } else if (item_id == "toggle") {
    app.runtime().spawn(app.state<RecordingActions>().toggle_recording());  // detached
  } else if (item_id == "cancel") {
    app.runtime().spawn(app.state<RecordingActions>().cancel_recording());  // detached
  } else if (item_id == "check_update") {
    // The callback is optional; without one the entry does nothing.
    if (actions.check_for_updates) actions.check_for_updates(app);
  } else if (item_id == "install_update") {
    log_failure("Failed to open update window", open_update_window(app));
  } else if (item_id == "history") {
    log_failure("Failed to open history", open_history_window(app));
  } else if (item_id == "settings") {
    log_failure("Failed to open settings", open_settings_window(app));
  }
}

void on_tray_icon_event(App& app, const platform::TrayIconEvent& event) {
  using Event = platform::TrayIconEvent;
  // Reacting only to the release keeps the press of the same click from opening the settings as
  // well.
  if (event.kind == Event::Kind::Click && event.button == Event::Button::Left &&
      event.state == Event::ButtonState::Up) {
    log_failure("Failed to open settings", open_settings_window(app));
  }
}

}  // namespace larkscrib
