#pragma once
// Launch at login through a value under the current user's Run key.

#include <memory>
#include <string>

#include "platform/autostart.h"

namespace larkscrib::platform::win32 {

inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kRunValueName = L"LarkScrib";

// The value `value_name` under HKEY_CURRENT_USER\`key`, holding the quoted path of `program`.
std::unique_ptr<Autostart> make_run_key_autostart(std::wstring key, std::wstring value_name,
                                                  std::wstring program);

}  // namespace larkscrib::platform::win32
