#include "shell/global_shortcut_plugin.h"

#include "platform/linux/x11_global_shortcuts.h"

namespace larkscrib::shell {

Result<void> GlobalShortcutPlugin::setup(Shell&) {
  auto opened = platform::open_x11_global_shortcuts();
  if (!opened) return fail(opened.error());
  shortcuts_ = std::move(*opened);
  return {};
}

}  // namespace larkscrib::shell
