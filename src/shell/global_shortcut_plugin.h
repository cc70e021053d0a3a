#pragma once
// The global-shortcut plug-in: connects to the desktop's shortcut service when the shell is
// built, with no shortcut of its own; every shortcut is registered later with its own handler.
// The start-up names the platform's service.

#include <functional>
#include <memory>

#include "common/fatal.h"
#include "platform/global_shortcuts.h"
#include "platform/main_loop.h"
#include "shell/plugin.h"

namespace larkscrib::shell {

class GlobalShortcutPlugin final : public Plugin {
 public:
  using Opener =
      std::function<Result<std::unique_ptr<platform::GlobalShortcuts>>(platform::MainLoop&)>;
  explicit GlobalShortcutPlugin(Opener open) : open_(std::move(open)) {}

  std::string_view name() const override { return "global-shortcut"; }
  Result<void> setup(Shell& shell) override;

  // Only once the shell is built.
  platform::GlobalShortcuts& shortcuts() {
    if (!shortcuts_) fatal("global shortcuts used before the shell was built");
    return *shortcuts_;
  }

 private:
  Opener open_;
  std::unique_ptr<platform::GlobalShortcuts> shortcuts_;
};

}  // namespace larkscrib::shell
