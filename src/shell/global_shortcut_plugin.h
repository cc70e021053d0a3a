#pragma once
// The global-shortcut plug-in: connects to the desktop's shortcut service when the shell is
// built, with no shortcut of its own; every shortcut is registered later with its own handler.

#include <memory>

#include "common/fatal.h"
#include "platform/global_shortcuts.h"
#include "shell/plugin.h"

namespace larkscrib::shell {

class GlobalShortcutPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "global-shortcut"; }
  Result<void> setup(Shell& shell) override;

  // Only once the shell is built.
  platform::GlobalShortcuts& shortcuts() {
    if (!shortcuts_) fatal("global shortcuts used before the shell was built");
    return *shortcuts_;
  }

 private:
  std::unique_ptr<platform::GlobalShortcuts> shortcuts_;
};

}  // namespace larkscrib::shell
