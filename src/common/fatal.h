#pragma once

#include <string_view>

namespace larkscrib {

// Ends the program for a broken invariant or a start-up failure: the message goes to standard
// error (the log may not exist yet) and the process exits with code 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace larkscrib
