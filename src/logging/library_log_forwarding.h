#pragma once

namespace larkscrib::logging {

// Routes the log records of the desktop libraries (GLib, GTK, WebKitGTK) into the program's
// logger, under its filter. Call once, after init_logging.
void forward_library_logs();

}  // namespace larkscrib::logging
