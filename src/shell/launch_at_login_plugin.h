#pragma once
// The launch-at-login plug-in: the platform's entry that starts the program when the user logs
// in, under the plug-in's own name and with no extra arguments.

#include <memory>

#include "common/fatal.h"
#include "platform/autostart.h"
#include "shell/plugin.h"

namespace larkscrib::shell {

class LaunchAtLoginPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "autostart"; }
  Result<void> setup(Shell&) override {
    autostart_ = platform::make_autostart();
    return {};
  }

  // Only once the shell is built.
  platform::Autostart& autostart() {
    if (!autostart_) fatal("launch at login used before the shell was built");
    return *autostart_;
  }

 private:
  std::unique_ptr<platform::Autostart> autostart_;
};

}  // namespace larkscrib::shell
