/*
 * Registers a window class under the program's module handle; fields left at zero give its windows
 * no background brush, icon or menu.
 */
#include "platform/windows/window_class.h"

namespace larkscrib::platform::win32 {

void register_window_class(const wchar_t* name, WNDPROC procedure, HCURSOR cursor) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.hCursor = cursor;
  window_class.lpszClassName = name;
  ::RegisterClassExW(&window_class);
}

}  // namespace larkscrib::platform::win32
