#pragma once
// The program's windows and the options each is built with: the pages that the tray, the update
// check and the tray-update routine open (created on first use and afterwards found again by
// their label), the recording indicator and the onboarding window.

#include <optional>

#include "app/app.h"
#include "app/window.h"
#include "common/result.h"

namespace larkscrib {

// Shows and focuses the window when it exists, otherwise builds it; the shell's error otherwise.
Result<void> open_settings_window(App& app);
Result<void> open_history_window(App& app);
Result<void> open_update_window(App& app);

// Shows the floating recording indicator without taking the keyboard focus, building it on
// first use. Failures are logged, never returned.
void show_indicator(App& app);
// Hides the indicator when it exists.
void hide_indicator(App& app);

// The onboarding window: "Welcome to LarkScrib", 520 x 600, fixed size, centred on the primary
// monitor (placed by the window manager without one).
shell::WindowOptions onboarding_window_options(const std::optional<shell::Monitor>& primary);

// Where the indicator goes: centred horizontally, its bottom 80 logical pixels above the bottom
// of the primary monitor; (400, 700) without one.
shell::LogicalPoint indicator_position(const std::optional<shell::Monitor>& primary);

}  // namespace larkscrib
