#pragma once
// The three ways the program asks for updates (after start-up, from the tray, from the update
// page) and the update page's installation.

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "runtime/runtime.h"
#include "update/updater.h"

namespace larkscrib {

class App;

// What the flows answer in a build without an update signing key, where nothing can be checked
// or installed.
inline constexpr std::string_view kUpdatesNotSetUp = "Updates are not set up in this build";

// Managed in the App by the updater plug-in: how the flows obtain an updater and restart.
struct UpdaterAccess {
  std::string current_version;  // empty when the configuration carries none
  // False in a build without an update signing key: the flows then answer kUpdatesNotSetUp
  // instead of obtaining an updater, and the start-up check only notes it once.
  bool set_up = true;
  std::function<Result<std::shared_ptr<update::UpdateSource>>()> obtain;
  // Asks for the restart and returns at once: the program ends through its orderly shutdown,
  // then the installed program replaces the process (UpdaterPlugin::restart_if_asked).
  std::function<void()> restart;
};

struct UpdateInfo {
  std::string current_version;
  std::optional<std::string> latest_version;
  bool update_available = false;
};
void to_json(nlohmann::json& json, const UpdateInfo& info);

inline constexpr std::chrono::seconds kStartupCheckDelay{10};

// Waits, checks once and logs; a found update is stored, announced and offered in the tray.
Task<> startup_update_check(App& app,
                            std::chrono::steady_clock::duration delay = kStartupCheckDelay);

// The tray's check: every outcome is notified; a found update opens the update window.
Task<> manual_update_check(App& app);

// The update page's check: logs and shows nothing.
Task<Result<UpdateInfo>> check_for_update_info(App& app);

// Checks again, downloads, verifies and installs the offered update, then asks for the restart
// and waits for the shutdown that ends it. Answers only on failure.
Task<Result<void>> install_update(App& app);

}  // namespace larkscrib
