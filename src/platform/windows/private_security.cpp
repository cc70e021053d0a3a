/*
 * Builds a security descriptor whose one entry gives the process's user full access, and puts its
 * access list on open handles. for_current_user wraps the text from current_user_sid in a
 * descriptor string and has Windows convert it. New objects take the result through attributes(),
 * while make_private applies only the list to an existing object. The PrivateSecurity owns the
 * memory behind both, so it must outlive their use.
 */
#include "platform/windows/private_security.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/windows/win32_text.h"

namespace larkscrib::platform::win32 {

Result<std::wstring> current_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return fail(last_error_text("cannot open the process token"));
  }
  // The first query has no buffer and serves only to learn the size needed.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool read = ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  const DWORD error = ::GetLastError();
  ::CloseHandle(token);
  if (!read) return fail("cannot read the process token: " + error_text(error));
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return fail(last_error_text("cannot name the current user"));
  }
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

// For the identifier S-1-5-21-7, File gives D:P(A;;FA;;;S-1-5-21-7) and Folder gives
// D:P(A;OICI;FA;;;S-1-5-21-7).
Result<PrivateSecurity> PrivateSecurity::for_current_user(Kind kind) {
  auto sid = current_user_sid();
  if (!sid) return fail(sid.error());
  // P: protected from inheritance; FA: full access; OICI: inherited by files and folders inside.
  const std::wstring sddl =
      L"D:P(A;" + std::wstring(kind == Kind::Folder ? L"OICI" : L"") + L";FA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return fail(last_error_text("cannot build a private access list"));
  }
  PrivateSecurity security;
  security.descriptor_.reset(descriptor);
  security.attributes_.nLength = sizeof(SECURITY_ATTRIBUTES);
  // The descriptor has its own allocation, so this pointer stays valid when the object is moved.
  security.attributes_.lpSecurityDescriptor = descriptor;
  security.attributes_.bInheritHandle = FALSE;
  return security;
}

PACL PrivateSecurity::dacl() const {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor_.get(), &present, &dacl, &defaulted);
  return present ? dacl : nullptr;
}

Result<void> make_private(HANDLE handle, PrivateSecurity::Kind kind) {
  auto security = PrivateSecurity::for_current_user(kind);
  if (!security) return fail(security.error());
  // The protected flag drops entries inherited from the parent folder; owner and group are passed
  // as null and stay unchanged.
  const DWORD error = ::SetSecurityInfo(
      handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, security->dacl(), nullptr);
  if (error != ERROR_SUCCESS) return fail("cannot make it private: " + error_text(error));
  return {};
}

}  // namespace larkscrib::platform::win32
