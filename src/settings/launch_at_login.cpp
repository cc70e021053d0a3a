/*
 * Forwards the on and off requests to the platform's autostart entry and names the failed action
 * in front of the entry's own error text.
 */
#include "settings/launch_at_login.h"

#include <fmt/format.h>

#include "platform/autostart.h"

namespace larkscrib {

Result<void> enable_autostart(platform::Autostart& autostart) {
  if (auto done = autostart.enable(); !done) {
    return fail(fmt::format("Failed to enable autostart: {}", done.error()));
  }
  return {};
}

Result<void> disable_autostart(platform::Autostart& autostart) {
  if (auto done = autostart.disable(); !done) {
    return fail(fmt::format("Failed to disable autostart: {}", done.error()));
  }
  return {};
}

}  // namespace larkscrib
