/*
 * Opens the shortcut service on the shell's main loop; a failure is passed on and leaves
 * shortcuts_ unchanged.
 */
#include "shell/global_shortcut_plugin.h"

#include "shell/shell.h"

namespace larkscrib::shell {

Result<void> GlobalShortcutPlugin::setup(Shell& shell) {
  auto opened = open_(shell.main_loop());
  if (!opened) return fail(opened.error());
  shortcuts_ = std::move(*opened);
  return {};
}

}  // namespace larkscrib::shell
