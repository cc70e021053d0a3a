#pragma once

#include <string_view>

namespace larkscrib {

// Ends the program for a broken invariant or a start-up failure: the message goes to standard
// error (the log may not exist yet), the log is flushed and the process exits with code 101 at
// once, running no destructor that live threads might still use.
[[noreturn]] void fatal(std::string_view message);

}  // namespace larkscrib
