// The program's folders on Windows: the roaming application-data folder for its data, and the
// user's own temporary folder for short-lived files.
#include "platform/folders.h"

// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <shlobj.h>

#include "platform/windows/win32_text.h"

namespace larkscrib::platform {

std::optional<std::filesystem::path> config_home() {
  wchar_t* folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(result) && folder && *folder) path = std::filesystem::path(folder);
  ::CoTaskMemFree(folder);
  return path;
}

// Logs go under APPDATA, which the logging module reads itself; there is no other state folder.
std::optional<std::filesystem::path> state_home() { return std::nullopt; }

Result<std::filesystem::path> private_runtime_dir() {
  // The temporary folder of a Windows user lies in the profile, which only that user can open.
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) {
    return fail(win32::last_error_text("cannot name the temporary folder"));
  }
  return std::filesystem::path(std::wstring_view(buffer, length)).parent_path();
}

}  // namespace larkscrib::platform
