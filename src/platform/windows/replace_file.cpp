// replace_file (common/files.h) with Win32 calls: a private temporary file beside the target,
// flushed to disk, then moved over the target with write-through.
#include <fmt/format.h>
#include <windows.h>

#include "common/files.h"
#include "platform/windows/private_security.h"
#include "platform/windows/win32_text.h"

namespace larkscrib {
namespace fs = std::filesystem;
using platform::win32::PrivateSecurity;

namespace {

std::string failure(std::string_view what, const fs::path& path, DWORD error) {
  return fmt::format("Failed to {} {}: {}", what, path.string(),
                     platform::win32::error_text(error));
}

// After false the cause is in the thread's last error, so the caller must read it before any other
// call. Empty data succeeds without a write.
bool write_all(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), chunk, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

// A new private file with a name of its own beside `path`.
HANDLE create_temporary(const fs::path& path, PrivateSecurity& security, fs::path& temp) {
  // The process id fills the upper half, so two processes starting at the same tick try different
  // names.
  const auto seed = ::GetTickCount64() ^ (static_cast<ULONGLONG>(::GetCurrentProcessId()) << 32);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // For notes.txt and a seed of 0x1a2b the first name tried is .notes.txt.1a2b; each later
    // attempt adds another multiple of the constant.
    temp = path.parent_path() /
           fmt::format(".{}.{:x}", path.filename().string(), seed + attempt * 0x9E3779B9u);
    HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a taken name is worth another try. Any other failure returns at once, with the last
    // error still set for replace_file.
    if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

Result<void> replace_file(const fs::path& path, std::string_view text) {
  auto security = PrivateSecurity::for_current_user(PrivateSecurity::Kind::File);
  if (!security)
    return fail(fmt::format("Failed to replace {}: {}", path.string(), security.error()));
  fs::path temp;
  // The temporary file lies in the target's folder, so the final move is a rename within one
  // volume.
  HANDLE file = create_temporary(path, *security, temp);
  if (file == INVALID_HANDLE_VALUE) {
    return fail(failure("create a temporary file for", path, ::GetLastError()));
  }
  std::string error;
  // Until the move, the target is untouched, so a failed write or flush leaves its old contents
  // whole. The handle is closed before the move because it was opened without sharing.
  if (!write_all(file, text) || !::FlushFileBuffers(file)) {
    error = failure("write", path, ::GetLastError());
  }
  ::CloseHandle(file);
  // A link at `path` is replaced as a name, never followed.
  if (error.empty() && !::MoveFileExW(temp.c_str(), path.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = failure("replace", path, ::GetLastError());
  }
  // Whichever step failed, the temporary file is removed and the first error is the one reported.
  if (!error.empty()) {
    ::DeleteFileW(temp.c_str());
    return fail(error);
  }
  return {};
}

}  // namespace larkscrib
