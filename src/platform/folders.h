#pragma once
// Where the program keeps its files (the user's configuration, state and temporary folders).

#include <filesystem>
#include <optional>

#include "common/result.h"

namespace larkscrib::platform {

// The user's roaming configuration folder: $XDG_CONFIG_HOME, else ~/.config; none when neither
// can be named.
std::optional<std::filesystem::path> config_home();

// The user's state folder: $XDG_STATE_HOME, else ~/.local/state; none when neither can be named.
std::optional<std::filesystem::path> state_home();

// The user's private folder for short-lived files (the recording, the single-instance lock and
// socket): $XDG_RUNTIME_DIR, else "larkscrib-<uid>" in the temporary folder, created 0700. Since
// anyone can create that name first, an existing one is used only when it is a real folder (not
// a link) of this user with mode 0700; the error says which check failed.
Result<std::filesystem::path> private_runtime_dir();

}  // namespace larkscrib::platform
