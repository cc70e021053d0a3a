#pragma once
// Publication of every change of the recording state: to the pages, the tray icon and the
// recording indicator.

#include "state/state_machine.h"

namespace larkscrib {

class App;

// Emits "recording-state-changed", then sets menu, tooltip and icon, starts the animation and
// shows or hides the indicator. Never fails: shell failures are ignored. Any thread, and it never
// waits: the idle icon's theme query runs on the blocking pool and the indicator is shown or
// hidden from the main loop, each applied in publication order.
void update_tray_state(App& app, const RecordingState& state);

}  // namespace larkscrib
