#pragma once

#include <memory>

#include "platform/main_loop.h"
#include "platform/tray.h"

namespace larkscrib::platform {

// Icons served as StatusNotifierItems on the session bus, their menus through dbusmenu; a
// GtkStatusIcon when no StatusNotifierWatcher is on the bus. Work from other threads reaches the
// main thread through `loop` in call order; building an icon blocks the caller until it is done
// (never build from the runtime thread). Destroy it on the main thread.
std::unique_ptr<Tray> make_linux_tray(MainLoop& loop);

}  // namespace larkscrib::platform
