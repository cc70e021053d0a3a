#pragma once
// Turning the launch-at-login entry on and off through the application's plug-in.

#include "common/result.h"

namespace larkscrib {

class App;

// Fails with "Failed to enable autostart: {}" and the entry's own message.
Result<void> enable_autostart(App& app);
// Fails with "Failed to disable autostart: {}" and the entry's own message.
Result<void> disable_autostart(App& app);

}  // namespace larkscrib
