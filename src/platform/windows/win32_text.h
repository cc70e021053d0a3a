#pragma once
// Text at the Win32 boundary: the program speaks UTF-8, the wide API speaks UTF-16.

#include <string>
#include <string_view>

namespace larkscrib::platform::win32 {

// Invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's text for a Win32 error code, without the trailing line break.
std::string error_text(unsigned long code);

// "{what}: {the text of GetLastError()}".
std::string last_error_text(std::string_view what);

}  // namespace larkscrib::platform::win32
