#pragma once
// The XDG autostart entry of the program (freedesktop.org Desktop Application Autostart).

#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/autostart.h"

namespace larkscrib::platform {

inline constexpr const char* kAutostartFileName = "larkscrib.desktop";

// The entry file under `config_home`/autostart whose Exec line starts `program`. An empty
// `config_home` fails every operation (no configuration folder can be named).
std::unique_ptr<Autostart> make_xdg_autostart(std::filesystem::path config_home,
                                              std::filesystem::path program);

// The desktop entry text for `program`; an error when its path cannot be written in an Exec
// line (not UTF-8, or a control character).
Result<std::string> autostart_entry(const std::filesystem::path& program);

}  // namespace larkscrib::platform
