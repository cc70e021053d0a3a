#pragma once
// Where the program keeps its files (the user's configuration, state and temporary folders).

#include <filesystem>
#include <optional>

namespace larkscrib::platform {

// The user's roaming configuration folder: $XDG_CONFIG_HOME, else ~/.config; none when neither
// can be named.
std::optional<std::filesystem::path> config_home();

// The user's state folder: $XDG_STATE_HOME, else ~/.local/state; none when neither can be named.
std::optional<std::filesystem::path> state_home();

}  // namespace larkscrib::platform
