#pragma once
// A global shortcut read from the text the settings hold ("Ctrl+Shift+Space", "Escape").

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/shortcut.h"

namespace larkscrib::hotkey {

// Parses modifier names (Ctrl/Control, Alt, Shift, Cmd/Super/Meta; any order, any letter case)
// and one key name joined by "+". The error text says which part could not be read.
Result<Shortcut> parse_shortcut(std::string_view text);

}  // namespace larkscrib::hotkey
