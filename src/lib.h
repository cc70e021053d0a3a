#pragma once
// Program start-up: logging, the desktop shell with its plug-ins, the shared state, the command
// handler, the setup hook and the application context, then the event loop.

#include <string>
#include <vector>

#include "shell/app.h"

namespace larkscrib {

// Never returns: the process ends with the event loop's exit code or a fatal error.
[[noreturn]] void run();

// Called in the running instance when the program is started again. Does nothing: no window
// is shown or focused and the arguments are discarded.
void on_second_instance(App& app, std::vector<std::string> args, std::string cwd);

}  // namespace larkscrib
