#pragma once
// Access lists that grant the current user alone: the Windows form of folders 0700 and files
// 0600. The list is protected, so nothing is inherited from the parent folder.

#include <windows.h>

#include <memory>

#include "common/result.h"

namespace larkscrib::platform::win32 {

class PrivateSecurity {
 public:
  enum class Kind { File, Folder };  // a folder's entry is inherited by what it holds

  static Result<PrivateSecurity> for_current_user(Kind kind);

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  PACL dacl() const;

 private:
  struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
  };
  std::unique_ptr<void, LocalFreer> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

// The current user's security identifier in its text form ("S-1-5-21-...").
Result<std::wstring> current_user_sid();

// Replaces the access list of the open `handle` (opened with WRITE_DAC) with the private one.
Result<void> make_private(HANDLE handle, PrivateSecurity::Kind kind);

}  // namespace larkscrib::platform::win32
