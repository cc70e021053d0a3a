#pragma once
// The shell over GTK 3 and WebKitGTK. The web engine starts with the first window, so a program
// with no window never spawns a web process.

#include <memory>

#include "common/result.h"
#include "shell/shell.h"

namespace larkscrib::shell {

// Initialises GTK on the calling thread, which becomes the main thread. Fails when no display
// can be opened.
Result<std::unique_ptr<Shell>> make_gtk_shell(PageSource pages);

}  // namespace larkscrib::shell
