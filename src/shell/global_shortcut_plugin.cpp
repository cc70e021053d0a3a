#include "shell/global_shortcut_plugin.h"

#include "platform/linux/x11_global_shortcuts.h"
#include "shell/shell.h"

namespace larkscrib::shell {

Result<void> GlobalShortcutPlugin::setup(Shell& shell) {
  auto opened = platform::open_x11_global_shortcuts(shell.main_loop());
  if (!opened) return fail(opened.error());
  shortcuts_ = std::move(*opened);
  return {};
}

}  // namespace larkscrib::shell
