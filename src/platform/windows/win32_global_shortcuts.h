#pragma once
// Global shortcuts on Windows: RegisterHotKey for the press, the key's state for the release.

#include <memory>

#include "platform/global_shortcuts.h"
#include "platform/main_loop.h"
#include "platform/shortcut.h"

namespace larkscrib::platform::win32 {

// The virtual-key code of a key by its position on a US layout (VK_SPACE, 'A', VK_OEM_COMMA...).
unsigned virtual_key_of(hotkey::Key key);

// Hotkeys of a message window that belongs to the loop's main thread: build it there (the
// system sends a hotkey to the thread that registered it). Registration runs on that thread: at
// once when called there, otherwise the caller blocks until the loop has run it, so a runtime
// task awaits it with `run_on_main`. Destroy it on the main thread.
std::unique_ptr<GlobalShortcuts> make_win32_global_shortcuts(MainLoop& loop);

}  // namespace larkscrib::platform::win32
