#pragma once
// Program start-up: logging, the desktop shell with its plug-ins, the shared state, the command
// handler, the setup hook and the application context, then the event loop.

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"

namespace larkscrib {

// Never returns: the process ends with the event loop's exit code or a fatal error.
[[noreturn]] void run();

// `run` for test drivers: `extra` runs on the main thread once the event loop is ready, as the
// setup hook does, so that a driver can load the running program with work of its own.
[[noreturn]] void run_with(std::function<void(App&)> extra);

// Called in the running instance when the program is started again. Does nothing: no window
// is shown or focused and the arguments are discarded.
void on_second_instance(App& app, std::vector<std::string> args, std::string cwd);

}  // namespace larkscrib
