#pragma once
// Global shortcuts on X11: key grabs on the root window over a connection of their own, with key
// events read on the thread that runs the given GLib main context.

#include <glib.h>

#include <memory>

#include "common/result.h"
#include "platform/global_shortcuts.h"

namespace larkscrib::platform {

// Connects to the X server that DISPLAY names. Registration may be called from any thread: it
// runs on the context's thread (inline when the caller can own the context, otherwise it waits
// for the main loop), so it must not be called from a thread that the main loop waits on.
// Destroy it on the context's thread or once that loop has stopped.
Result<std::unique_ptr<GlobalShortcuts>> open_x11_global_shortcuts(
    GMainContext* context = g_main_context_default());

}  // namespace larkscrib::platform
