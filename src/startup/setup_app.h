#pragma once
// The setup hook: what needs a running shell is brought into its start state once the event
// loop is ready.

#include <chrono>

#include "app/app.h"
#include "common/result.h"
#include "tray/tray.h"

namespace larkscrib {

// What the program's tray menu does beyond the tray's own items: "Check for Updates" starts a
// manual update check.
TrayActions program_tray_actions();

// Publishes the Idle state, creates the tray, removes a leftover recording file, prepares
// notifications, loads the settings into the shared state, aligns the launch-at-login entry,
// and registers the hotkeys or, before onboarding is completed, opens the onboarding window;
// last, spawns the start-up update check after the delay. Fails only when the tray or the
// onboarding window cannot be created.
Result<void> setup_app(
    App& app, std::chrono::steady_clock::duration update_check_delay = std::chrono::seconds(10));

}  // namespace larkscrib
