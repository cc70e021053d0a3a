// A stand-in handler for addresses: `url_handler_probe OUTPUT EVENT ADDRESS` writes ADDRESS to
// OUTPUT in UTF-8, then sets the named event EVENT, on which the test waits. A window program,
// so that the shell starts it without a console.
// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <shellapi.h>

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!arguments || count != 4) return 2;
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, arguments[3], -1, nullptr, 0, nullptr, nullptr);
  std::string address(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, arguments[3], -1, address.data(), size, nullptr, nullptr);
  HANDLE file = ::CreateFileW(arguments[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const bool ok =
      ::WriteFile(file, address.data(), static_cast<DWORD>(address.size()), &written, nullptr);
  ::CloseHandle(file);
  if (HANDLE written_event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments[2])) {
    ::SetEvent(written_event);
    ::CloseHandle(written_event);
  }
  return ok ? 0 : 1;
}
