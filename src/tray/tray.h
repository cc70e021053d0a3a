#pragma once
// The tray icon "main-tray": its creation, its menu for each recording state and its handlers.
// Each change of the recording state reaches it through update_tray_state
// (publication/state_publication.h).

#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/tray.h"
#include "state/state_machine.h"

namespace larkscrib {

class App;

inline constexpr const char* kMainTray = "main-tray";

// What menu items do beyond the recording flows, the windows and Quit; the start-up fills it.
struct TrayActions {
  // "Check for Updates": starts a manual update check (nothing when empty).
  std::function<void(App&)> check_for_updates;
};

// Builds "main-tray" with the Idle menu and the idle icon; the shell's error when it cannot.
Result<void> create_tray(App& app, TrayActions actions = {});

platform::TrayMenu build_tray_menu(App& app, const RecordingState& state);

// The icon's tooltip in the state.
const char* tray_tooltip(const RecordingState& state);

// Takes the menu away (closing it when open) and puts the Idle menu in its place.
void dismiss_tray_menu(App& app);

// None when the shared state is not registered.
std::optional<std::string> pending_update_version(App& app);
// The stored overlay setting; true when the settings cannot be loaded.
bool overlay_enabled(App& app);

void on_tray_menu_event(App& app, const TrayActions& actions, const std::string& item_id);
void on_tray_icon_event(App& app, const platform::TrayIconEvent& event);

}  // namespace larkscrib
