#pragma once
// Whether the tests run under Wine rather than Windows: Wine's ntdll names its own version.

#include <windows.h>

namespace larkscrib::testing {

inline bool running_under_wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

}  // namespace larkscrib::testing
