#pragma once
// Turning the launch-at-login entry on and off.

#include "common/result.h"

namespace larkscrib {

namespace platform {
class Autostart;
}

// Fails with "Failed to enable autostart: {}" and the entry's own message.
Result<void> enable_autostart(platform::Autostart& autostart);
// Fails with "Failed to disable autostart: {}" and the entry's own message.
Result<void> disable_autostart(platform::Autostart& autostart);

}  // namespace larkscrib
