#pragma once
// The shell over Win32 windows: each window of the program is a top-level window of the main
// thread whose client area the web content fills.

#include <memory>

#include "common/result.h"
#include "shell/shell.h"
#include "shell/win32/web_content.h"

namespace larkscrib::shell::win32 {

// The calling thread becomes the main thread: it must run the shell's event loop.
std::unique_ptr<Shell> make_win32_shell(WebContentFactory content);

}  // namespace larkscrib::shell::win32
