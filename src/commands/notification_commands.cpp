/*
 * Sends a sample update notice with a fixed version number through the app's notifier, and meets
 * permission requests with just a debug log line.
 */
#include "commands/notification_commands.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/app.h"
#include "notifications/notifications.h"

namespace larkscrib::commands {

void test_notification(App& app) {
  notify(app.notifier(), "LarkScrib Update Available",
         fmt::format("Version {} is ready to install.", "99.0.0"));
}

void request_notification_permission(App&) {
  spdlog::debug("notification permission: platform default");
}

}  // namespace larkscrib::commands
