#pragma once
// The window classes of the program's own windows.

// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

namespace larkscrib::platform::win32 {

// Registers the class `name` of this module with `procedure`. A class that is already there
// (an earlier window of the same kind made it) is left as it is; any other failure shows when
// the window cannot be made. Any thread.
void register_window_class(const wchar_t* name, WNDPROC procedure, HCURSOR cursor = nullptr);

}  // namespace larkscrib::platform::win32
