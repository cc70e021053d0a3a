/*
 * Keeps a string value in the current user's registry hive that holds the quoted path of a program
 * to start at login. The object caches nothing about the entry: is_enabled, enable and disable
 * each go to the registry. enable overwrites an earlier value and disable accepts a missing one,
 * so both can be repeated. make_autostart supplies the fixed key and name with the path of the
 * running executable.
 */
#include "platform/windows/run_key_autostart.h"

#include <windows.h>

#include "platform/windows/win32_text.h"

namespace larkscrib::platform {
namespace win32 {
namespace {

Error registry_error(std::string_view what, LSTATUS status) {
  return fail(std::string(what) + ": " + error_text(static_cast<DWORD>(status)));
}

class RunKeyAutostart final : public Autostart {
 public:
  RunKeyAutostart(std::wstring key, std::wstring value_name, std::wstring program)
      : key_(std::move(key)), value_name_(std::move(value_name)), program_(std::move(program)) {}

  Result<bool> is_enabled() override {
    // With no output buffers this only asks whether a string value exists; its text is not
    // compared with program_.
    const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), value_name_.c_str(),
                                          RRF_RT_REG_SZ, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) return true;
    if (status == ERROR_FILE_NOT_FOUND) return false;
    return registry_error("cannot read the launch-at-login entry", status);
  }

  Result<void> enable() override {
    HKEY key = nullptr;
    // Opens the key, or creates it if it is missing.
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0,
                                       KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return registry_error("cannot open the Run key", status);
    // The quotes keep a path with blanks, such as one under C:\Program Files, together as one
    // program name.
    const std::wstring command = L"\"" + program_ + L"\"";
    // The size is in bytes and includes the closing null: a command of 10 characters takes 22
    // bytes.
    status = ::RegSetValueExW(key, value_name_.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(command.c_str()),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS)
      return registry_error("cannot write the launch-at-login entry", status);
    return {};
  }

  Result<void> disable() override {
    const LSTATUS status =
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), value_name_.c_str());
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
    return registry_error("cannot remove the launch-at-login entry", status);
  }

 private:
  std::wstring key_;
  std::wstring value_name_;
  std::wstring program_;
};

std::wstring running_program() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit is cut and the returned length equals the buffer size, so only a
    // smaller length proves it whole. The buffer grows from 260 to 520, then 1040.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::unique_ptr<Autostart> make_run_key_autostart(std::wstring key, std::wstring value_name,
                                                  std::wstring program) {
  return std::make_unique<RunKeyAutostart>(std::move(key), std::move(value_name),
                                           std::move(program));
}

}  // namespace win32

std::unique_ptr<Autostart> make_autostart() {
  return win32::make_run_key_autostart(win32::kRunKey, win32::kRunValueName,
                                       win32::running_program());
}

}  // namespace larkscrib::platform
