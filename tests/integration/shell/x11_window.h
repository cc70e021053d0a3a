#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace larkscrib::testing {

// What the X server holds of the top-level window titled `title`: its window-manager states,
// whether it asks for the keyboard focus, its colour depth and whether it shows.
nlohmann::json x11_window_facts(const std::string& title);

}  // namespace larkscrib::testing
