#include "settings/launch_at_login.h"

#include <fmt/format.h>

#include "platform/autostart.h"
#include "shell/app.h"

namespace larkscrib {

Result<void> enable_autostart(App& app) {
  if (auto done = app.autostart().enable(); !done) {
    return fail(fmt::format("Failed to enable autostart: {}", done.error()));
  }
  return {};
}

Result<void> disable_autostart(App& app) {
  if (auto done = app.autostart().disable(); !done) {
    return fail(fmt::format("Failed to disable autostart: {}", done.error()));
  }
  return {};
}

}  // namespace larkscrib
