#pragma once
// The settings page's notification commands.

namespace larkscrib {
class App;
}

namespace larkscrib::commands {

// Shows the update notification with a sample version, so the user sees what one looks like.
void test_notification(App& app);

// Notifications need no permission here; nothing is requested.
void request_notification_permission(App& app);

}  // namespace larkscrib::commands
