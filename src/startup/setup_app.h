#pragma once
// The setup hook: what needs a running shell is brought into its start state once the event
// loop is ready.

#include <chrono>

#include "app/app.h"
#include "common/result.h"
#include "state_machine/recording_services.h"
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

// The services with the session's links to the layers above it: each published state goes to
// the tray's update (the tray, the indicator, the pages), a paste first dismisses the tray's
// menu, and delivered texts go to the history that the history commands open.
RecordingServices with_program_links(App& app, RecordingServices services);

}  // namespace larkscrib
