/*
 * Answers small page requests by asking other modules and turning what they return into text or
 * JSON. Both text results are guarded against bytes that are not UTF-8, which the JSON library
 * refuses to encode: the recording state falls back to idle, while the log path gets replacement
 * characters. Suspending and resuming pass straight through to the hotkey module.
 */
#include "commands/app_commands.h"

#include <nlohmann/json.hpp>

#include "app_config/app_config.h"
#include "hotkey/hotkey.h"
#include "logging/logging.h"
#include "state/app_state.h"

namespace larkscrib::commands {
namespace {

std::string lossy_utf8(const std::string& bytes) {
  using nlohmann::json;
  // Dumping with the replace handler swaps the bad bytes, and parsing the dump takes the quotes
  // and escapes off again, so valid text comes back unchanged.
  return json::parse(json(bytes).dump(-1, ' ', false, json::error_handler_t::replace))
      .get<std::string>();
}

}  // namespace

std::string get_recording_state(AppState& state) {
  try {
    return state.recording_state().to_json_text();
  } catch (const nlohmann::json::exception&) {  // a message that is not UTF-8
    return RecordingState::idle().to_json_text();
  }
}

void suspend_hotkeys(Hotkeys& hotkeys) { suspend_global_hotkeys(hotkeys); }

void resume_hotkeys(Hotkeys& hotkeys) { resume_global_hotkeys(hotkeys); }

std::optional<std::string> get_log_path() {
  std::optional<std::filesystem::path> folder = LOG_DIR.get();
  if (!folder) return std::nullopt;
  // u8string, not string: on Windows string() is the ANSI code page, which mangles names.
  const std::u8string name = folder->u8string();
  return lossy_utf8(std::string(name.begin(), name.end()));
}

nlohmann::json get_app_config() {
  const AppConfig& config = load_app_config();
  return {{"app_name", config.app.name},
          {"app_description", config.app.description},
          {"website_url", config.links.website},
          {"changelog_url", config.links.changelog},
          {"backend_url", config.backend.url}};
}

bool request_accessibility_permission() { return true; }

}  // namespace larkscrib::commands
