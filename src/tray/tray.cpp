#include "tray/tray.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>

#include "app/app.h"
#include "hotkey/hotkey.h"
#include "platform/main_loop.h"
#include "settings/settings_store.h"
#include "state/app_state.h"
#include "tray/tray_icons.h"
#include "tray/windows.h"
#include "update/update_checks.h"

namespace larkscrib {
namespace {

using Kind = RecordingState::Kind;
using platform::TrayMenuItem;

struct StateTexts {
  const char* status;
  const char* toggle;
  bool toggle_enabled;
  const char* tooltip;
};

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

std::string payload_of(const RecordingState& state) {
  try {
    return state.to_json_text();
  } catch (...) {
    return "";
  }
}

// Every publication draws a number; a step that finishes late applies only while its
// publication is still the latest, so the last publication wins. One program has one tray.
std::atomic<std::uint64_t> latest_publication{0};

// The idle icon needs the theme query, a child process: it runs on the blocking pool, and the
// icon is set from the main thread, in order with later publications' changes.
Task<> set_idle_icon(App& app, std::shared_ptr<platform::TrayIcon> icon, std::uint64_t serial) {
  auto png = co_await app.runtime().spawn_blocking([] { return system_tray_png(); });
  auto image = decode_tray_png(png ? *png : tray_icon_dark);
  app.main_loop().post([icon, image = std::move(image), serial]() mutable {
    if (latest_publication == serial) (void)icon->set_icon(std::move(image));
  });
}

// Windows are the main thread's: the indicator is shown or hidden there, never awaited here.
void indicator_on_main(App& app, bool show) {
  app.main_loop().post([&app, show] { show ? show_indicator(app) : hide_indicator(app); });
}

// Sets the still icon and starts or stops what goes with the state.
void apply_state_icon(App& app, const std::shared_ptr<platform::TrayIcon>& icon,
                      const RecordingState& state, std::uint64_t serial) {
  auto animate = [&](std::span<const std::uint8_t> still, Rgb colour) {
    (void)icon->set_icon(decode_tray_png(still));
    app.runtime().spawn(animate_tray_icon(app, state, colour));  // detached
    if (overlay_enabled(app)) indicator_on_main(app, true);
  };
  switch (state.kind()) {
    case Kind::Idle:
      app.runtime().spawn(set_idle_icon(app, icon, serial));  // detached
      indicator_on_main(app, false);
      return;
    case Kind::Recording:
      animate(tray_icon_recording, kRecordingColour);
      return;
    case Kind::Transcribing:
      animate(tray_icon_transcribing, kTranscribingColour);
      return;
    case Kind::Error:
      (void)icon->set_icon(decode_tray_png(tray_icon_recording));
      indicator_on_main(app, false);
      return;
  }
}

void log_failure(const char* what, const Result<void>& result) {
  if (!result) spdlog::error("{}: {}", what, result.error());
}

}  // namespace

platform::TrayMenu build_tray_menu(App& app, const RecordingState& state) {
  const auto texts = texts_for(state);
  platform::TrayMenu menu{TrayMenuItem::item("status", texts.status, false),
                          TrayMenuItem::item("toggle", texts.toggle, texts.toggle_enabled)};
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

Result<void> create_tray(App& app) {
  platform::TrayIconOptions options;
  options.id = kMainTray;
  options.title = "LarkScrib";
  options.menu = build_tray_menu(app, RecordingState::idle());
  options.icon = decode_tray_png(system_tray_png());
  options.icon_as_template = true;
  options.menu_on_left_click = false;
  options.on_menu_event = [&app](const std::string& item_id) { on_tray_menu_event(app, item_id); };
  options.on_icon_event = [&app](const platform::TrayIconEvent& event) {
    on_tray_icon_event(app, event);
  };
  return app.tray().build(std::move(options));
}

void update_tray_state(App& app, const RecordingState& state) {
  spdlog::debug("update_tray_state: {}", state.debug_text());
  (void)app.emit("recording-state-changed", payload_of(state));
  auto icon = app.tray().find(kMainTray);
  if (!icon) return;
  const auto serial = ++latest_publication;
  (void)icon->set_menu(build_tray_menu(app, state));
  (void)icon->set_tooltip(texts_for(state).tooltip);
  apply_state_icon(app, icon, state, serial);
}

void dismiss_tray_menu(App& app) {
  auto icon = app.tray().find(kMainTray);
  if (!icon) return;
  (void)icon->set_menu(std::nullopt);
  (void)icon->set_menu(build_tray_menu(app, RecordingState::idle()));
}

std::optional<std::string> pending_update_version(App& app) {
  auto* state = app.try_state<AppState>();
  if (!state) return std::nullopt;
  return state->pending_update_version();
}

bool overlay_enabled(App& app) {
  auto settings = load_settings(app.stores());
  return settings ? settings->show_recording_overlay : true;
}

void on_tray_menu_event(App& app, const std::string& item_id) {
  if (item_id == "quit") {
    app.exit(0);
  } else if (item_id == "toggle") {
    app.runtime().spawn(app.state<RecordingActions>().toggle_recording(app));  // detached
  } else if (item_id == "cancel") {
    app.runtime().spawn(app.state<RecordingActions>().cancel_recording(app));  // detached
  } else if (item_id == "check_update") {
    app.runtime().spawn(manual_update_check(app));  // detached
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
  if (event.kind == Event::Kind::Click && event.button == Event::Button::Left &&
      event.state == Event::ButtonState::Up) {
    log_failure("Failed to open settings", open_settings_window(app));
  }
}

}  // namespace larkscrib
