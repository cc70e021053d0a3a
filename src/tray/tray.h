#pragma once
// The tray icon "main-tray": its creation, its menu for each recording state, its handlers, and
// update_tray_state, through which every change of the recording state is published.

#include <optional>
#include <string>

#include "common/result.h"
#include "platform/tray.h"
#include "state/state_machine.h"

namespace larkscrib {

class App;

inline constexpr const char* kMainTray = "main-tray";

// Builds "main-tray" with the Idle menu and the idle icon; the shell's error when it cannot.
Result<void> create_tray(App& app);

platform::TrayMenu build_tray_menu(App& app, const RecordingState& state);

// Emits "recording-state-changed", then sets menu, tooltip and icon, starts the animation and
// shows or hides the indicator. Never fails: shell failures are ignored. Any thread, and it never
// waits: the idle icon's theme query runs on the blocking pool and the indicator is shown or
// hidden from the main loop, each applied in publication order.
void update_tray_state(App& app, const RecordingState& state);

// Takes the menu away (closing it when open) and puts the Idle menu in its place.
void dismiss_tray_menu(App& app);

// None when the shared state is not registered.
std::optional<std::string> pending_update_version(App& app);
// The stored overlay setting; true when the settings cannot be loaded.
bool overlay_enabled(App& app);

void on_tray_menu_event(App& app, const std::string& item_id);
void on_tray_icon_event(App& app, const platform::TrayIconEvent& event);

}  // namespace larkscrib
