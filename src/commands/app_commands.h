#pragma once
// Small commands whose work lies elsewhere: where the log is, and the accessibility permission
// that this platform grants without asking.

#include <optional>
#include <string>

namespace larkscrib::commands {

// The log folder as recorded by the logging set-up (bytes that are not UTF-8 become U+FFFD);
// none before logging was set up.
std::optional<std::string> get_log_path();

// Always granted.
bool request_accessibility_permission();

}  // namespace larkscrib::commands
