// Holds Wine's desktop for a run of tests (scripts/test-windows.sh): `wine_desktop_holder [tray]`
// makes a hidden window, which starts the desktop process (explorer.exe /desktop), and (with
// "tray") waits for the notification area, then prints "ready" and keeps the window until it is
// killed. Wine ends the desktop process once the last process with a window has gone and starts
// it again with the next one's first window, which waits for it ten seconds at most and, after
// them. If that happens here, it prints "not ready" instead: the desktop then stays without its
// display driver for as long as any process holds it, and the caller starts Wine over.
// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool tray = argc > 1 && std::strcmp(argv[1], "tray") == 0;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = ::DefWindowProcW;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"LarkScribWineDesktopHolder";
  if (!::RegisterClassW(&window_class)) return 1;
  HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr,
                                  nullptr, window_class.hInstance, nullptr);
  // Without a display Wine has no driver for top-level windows; a message window still starts
  // the desktop process and keeps it.
  if (!window && !tray) {
    window = ::CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, window_class.hInstance, nullptr);
  }
  if (!window) {
    std::printf("not ready\n");
    return 3;
  }
  // The area appears once the desktop process has started; the caller bounds the wait.
  while (tray && !::FindWindowW(L"Shell_TrayWnd", nullptr)) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}
