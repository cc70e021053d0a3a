#pragma once
// The single-instance plug-in: registered first, so that a second launch ends before any other
// plug-in, tray icon, window or hotkey of its own exists.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/single_instance.h"
#include "shell/plugin.h"

namespace larkscrib::shell {

// Runs on the main thread of the running instance with a later launch's arguments and folder.
using SecondInstanceCallback = std::function<void(std::vector<std::string> args, std::string cwd)>;

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback on_second_instance);
  ~SingleInstancePlugin() override;

  std::string_view name() const override { return "single-instance"; }
  // In a second launch: signals the running instance and ends the program with code 0 before
  // any further plug-in is set up.
  Result<void> setup(Shell& shell) override;
  void shutdown() override;

 private:
  SecondInstanceCallback on_second_instance_;
  std::unique_ptr<platform::InstanceLock> lock_;
};

}  // namespace larkscrib::shell
