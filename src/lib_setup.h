#pragma once
// The setup hook: what needs a running shell is brought into its start state once the event
// loop is ready.

#include <chrono>
#include <optional>

#include "app/app.h"
#include "app/window.h"
#include "common/result.h"

namespace larkscrib {

// Publishes the Idle state, creates the tray, removes a leftover recording file, prepares
// notifications, loads the settings into the shared state, aligns the launch-at-login entry,
// and registers the hotkeys or, before onboarding is completed, opens the onboarding window;
// last, spawns the start-up update check after the delay. Fails only when the tray or the
// onboarding window cannot be created.
Result<void> setup_app(
    App& app, std::chrono::steady_clock::duration update_check_delay = std::chrono::seconds(10));

// The onboarding window: "Welcome to LarkScrib", 520 x 600, fixed size, centred on the primary
// monitor (placed by the window manager without one).
shell::WindowOptions onboarding_window_options(const std::optional<shell::Monitor>& primary);

}  // namespace larkscrib
