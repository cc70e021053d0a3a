#pragma once
// The launch-at-login plug-in: the platform's entry that starts the program when the user logs
// in, under the plug-in's own name and with no extra arguments. Pages that the grant allows may
// call "plugin:autostart|enable", "|disable" and "|is_enabled".

#include <functional>
#include <memory>

#include "common/fatal.h"
#include "platform/autostart.h"
#include "shell/plugin.h"

namespace larkscrib::shell {

class LaunchAtLoginPlugin final : public Plugin {
 public:
  using Factory = std::function<std::unique_ptr<platform::Autostart>()>;
  explicit LaunchAtLoginPlugin(Factory make = platform::make_autostart) : make_(std::move(make)) {}

  std::string_view name() const override { return "autostart"; }
  Result<void> setup(Shell&) override {
    autostart_ = make_();
    return {};
  }

  bool handle(std::string_view command, Invoke& call) override {
    if (command == "is_enabled") {
      auto enabled = autostart().is_enabled();
      enabled ? call.resolver.resolve(*enabled) : call.resolver.reject(enabled.error());
      return true;
    }
    if (command == "enable" || command == "disable") {
      auto done = command == "enable" ? autostart().enable() : autostart().disable();
      done ? call.resolver.resolve(nullptr) : call.resolver.reject(done.error());
      return true;
    }
    return false;
  }

  // Only once the shell is built.
  platform::Autostart& autostart() {
    if (!autostart_) fatal("launch at login used before the shell was built");
    return *autostart_;
  }

 private:
  Factory make_;
  std::unique_ptr<platform::Autostart> autostart_;
};

}  // namespace larkscrib::shell
