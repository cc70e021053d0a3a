#pragma once

#include <memory>

#include "platform/tray.h"

namespace larkscrib::platform {

// Icons served as StatusNotifierItems on the session bus, their menus through dbusmenu; a
// GtkStatusIcon when no StatusNotifierWatcher is on the bus. The main thread is whichever thread
// runs the default GLib main context; work from other threads is queued to it in call order.
// Destroy it on that thread.
std::unique_ptr<Tray> make_linux_tray();

}  // namespace larkscrib::platform
