#pragma once
// Small commands whose work lies elsewhere: where the log is, the embedded configuration, and
// the accessibility permission that this platform grants without asking.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace larkscrib {
class AppState;
class Hotkeys;
}  // namespace larkscrib

namespace larkscrib::commands {

// The recording state's JSON text ("\"idle\"", "{\"error\":\"...\"}"), or that of Idle should it
// not encode.
std::string get_recording_state(AppState& state);

// While suspended (a page captures a shortcut) the main and push-to-talk shortcuts are released,
// so that their keys reach the page; resuming registers them again.
void suspend_hotkeys(Hotkeys& hotkeys);
void resume_hotkeys(Hotkeys& hotkeys);

// The log folder as recorded by the logging set-up (bytes that are not UTF-8 become U+FFFD);
// none before logging was set up.
std::optional<std::string> get_log_path();

// The embedded configuration's texts that pages show or need: "app_name", "app_description",
// "website_url", "changelog_url" and "backend_url".
nlohmann::json get_app_config();

// Always granted.
bool request_accessibility_permission();

}  // namespace larkscrib::commands
