#pragma once
// Global shortcuts on X11: key grabs on the root window over a connection of their own, with key
// events read from GLib's default main context, which the loop's main thread runs.

#include <memory>

#include "common/result.h"
#include "platform/global_shortcuts.h"
#include "platform/main_loop.h"

namespace larkscrib::platform {

// Connects to the X server that DISPLAY names. Registration runs on the loop's main thread: at
// once when called there, otherwise the caller blocks until the loop has run it, so a runtime
// task awaits it with `run_on_main` instead. Destroy it on the main thread or once that loop has
// stopped.
Result<std::unique_ptr<GlobalShortcuts>> open_x11_global_shortcuts(MainLoop& loop);

}  // namespace larkscrib::platform
