// Provider keys sealed with the Windows data protection API for the current user.
// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <dpapi.h>

#include "platform/data_protection.h"
#include "platform/windows/win32_text.h"

namespace larkscrib::platform {
namespace {

class DpapiDataProtection final : public DataProtection {
 public:
  Result<std::string> protect(std::string_view plain) override {
    DATA_BLOB in{static_cast<DWORD>(plain.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
      return fail(win32::last_error_text("cannot protect the secret"));
    }
    return take(out);
  }

  Result<std::string> unprotect(std::string_view sealed) override {
    DATA_BLOB in{static_cast<DWORD>(sealed.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out)) {
      return fail(win32::last_error_text("cannot unprotect the secret"));
    }
    return take(out);
  }

 private:
  static std::string take(DATA_BLOB& blob) {
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    ::SecureZeroMemory(blob.pbData, blob.cbData);
    ::LocalFree(blob.pbData);
    return bytes;
  }
};

}  // namespace

// DPAPI has one key per user: the Linux key name has no counterpart here.
std::unique_ptr<DataProtection> make_data_protection(std::string /*key_name*/) {
  return std::make_unique<DpapiDataProtection>();
}

}  // namespace larkscrib::platform
