// Private files on Windows: a protected access list for the current user stands for the modes
// 0700 and 0600, and names are opened as reparse points so a planted link is never followed.
#include "platform/private_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/windows/private_security.h"
#include "platform/windows/win32_text.h"

namespace larkscrib::platform {
namespace fs = std::filesystem;
using win32::PrivateSecurity;

namespace {

// The caller passes the error code in, so it can be read before any clean-up call overwrites the
// thread's last error.
Error system_error(std::string_view what, const fs::path& path, DWORD error) {
  return fail(fmt::format("cannot {} {}: {}", what, path.string(), win32::error_text(error)));
}

// A handle to a plain file at `path`, created private; an existing file is narrowed to private.
Result<HANDLE> open_private(const fs::path& path, DWORD access) {
  auto security = PrivateSecurity::for_current_user(PrivateSecurity::Kind::File);
  if (!security) return fail(security.error());
  // The security attributes count only when this call creates the file; OPEN_ALWAYS leaves an
  // existing file's access list and contents as they are. WRITE_DAC is asked for so that
  // make_private can replace that list through the same handle.
  HANDLE file =
      ::CreateFileW(path.c_str(), access | READ_CONTROL | WRITE_DAC,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security->attributes(),
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return system_error("open", path, ::GetLastError());
  // OPEN_ALWAYS succeeds in both cases and tells them apart only through the last error, so it
  // must be read before another Win32 call changes it.
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  BY_HANDLE_FILE_INFORMATION info{};
  // The open takes a link itself rather than its target, so a link shows up here by its attribute
  // and is turned away before its access list is touched.
  if (!::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(file);
    return system_error("open", path, ERROR_INVALID_PARAMETER);
  }
  if (existed) {
    if (auto narrowed = win32::make_private(file, PrivateSecurity::Kind::File); !narrowed) {
      ::CloseHandle(file);
      return fail(fmt::format("cannot make private {}: {}", path.string(), narrowed.error()));
    }
  }
  return file;
}

// A C stream over `file`, which it then owns.
Result<std::FILE*> stream_over(HANDLE file, int flags, const char* mode) {
  // On success the descriptor owns the handle. That is why the failure below closes the handle
  // itself, while the later one calls _close, which closes both.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(file);
    return fail("cannot open a stream over the file");
  }
  std::FILE* stream = ::_fdopen(fd, mode);
  if (!stream) {
    ::_close(fd);
    return fail("cannot open a stream over the file");
  }
  return stream;
}

// Gives three outcomes: true for a folder, false with ERROR_SUCCESS for something that exists but
// is no folder, and false with the system's code when the attributes cannot be read.
bool is_folder(const fs::path& path, DWORD& error) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  error = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_SUCCESS;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

// Walks up to the nearest existing folder, then creates downwards. For C:\a\b\c where only C:\a
// exists, missing holds C:\a\b\c and C:\a\b, and the reverse pass makes b before c. Folders that
// already exist keep their access lists.
Result<void> create_private_folders(const fs::path& folder) {
  std::vector<fs::path> missing;  // deepest first
  for (fs::path at = folder.lexically_normal(); !at.empty(); at = at.parent_path()) {
    if (!at.has_filename()) at = at.parent_path();  // a trailing separator
    DWORD error = ERROR_SUCCESS;
    if (is_folder(at, error)) break;
    // The name is taken by something other than a folder, so nothing can be created below it.
    if (error == ERROR_SUCCESS) return system_error("create folder", at, ERROR_DIRECTORY);
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return system_error("create folder", at, error);
    }
    missing.push_back(at);
    // A root is its own parent, so without this stop a missing drive would keep the loop running
    // for ever.
    if (at == at.parent_path()) break;
  }
  auto security = PrivateSecurity::for_current_user(PrivateSecurity::Kind::Folder);
  if (!security) return fail(security.error());
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    // One that someone else made meanwhile is not ours to change.
    if (!::CreateDirectoryW(at->c_str(), security->attributes()) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return system_error("create folder", *at, ::GetLastError());
    }
  }
  return {};
}

Result<std::FILE*> open_private_append(const fs::path& path) {
  // Append access without general write access makes the system place each write at the current
  // end of the file, even when another handle has extended it.
  auto file = open_private(path, FILE_APPEND_DATA | SYNCHRONIZE);
  if (!file) return fail(file.error());
  auto stream = stream_over(*file, _O_APPEND | _O_WRONLY, "ab");
  if (!stream) return fail(fmt::format("cannot open {}: {}", path.string(), stream.error()));
  // Without a buffer, each write reaches the system at once and is not lost in the stream if the
  // process ends abruptly.
  std::setvbuf(*stream, nullptr, _IONBF, 0);
  return stream;
}

Result<void> create_private_file(const fs::path& path) {
  // Read access is enough, as nothing is written: an existing file keeps its contents and only has
  // its access narrowed.
  auto file = open_private(path, GENERIC_READ);
  if (!file) return fail(file.error());
  ::CloseHandle(*file);
  return {};
}

Result<std::FILE*> create_private_replacing(const fs::path& path) {
  // Deleting a link removes the link itself, never what it points to.
  if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return fail(win32::error_text(::GetLastError()));
  }
  auto security = PrivateSecurity::for_current_user(PrivateSecurity::Kind::File);
  if (!security) return fail(security.error());
  // CREATE_NEW fails if the name was taken again after the deletion, so the stream is always over
  // a file made here with the private list.
  HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, security->attributes(),
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(win32::error_text(::GetLastError()));
  return stream_over(file, _O_WRONLY, "wb");
}

// True means the file was created and fully written, false that the name was already taken, and an
// error covers the rest. An existing file is never altered.
Result<bool> write_private_new(const fs::path& path, std::string_view bytes) {
  auto security = PrivateSecurity::for_current_user(PrivateSecurity::Kind::File);
  if (!security) return fail(security.error());
  // With the reparse-point flag a link at the name counts as taken, never as its target.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, security->attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
    return system_error("create", path, error);
  }
  DWORD error = ERROR_SUCCESS;
  while (error == ERROR_SUCCESS && !bytes.empty()) {
    // WriteFile counts in a DWORD, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // writes of 1, 1 and 0.5 GiB if each is completed in full.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) error = ::GetLastError();
    bytes.remove_prefix(written);
  }
  if (error == ERROR_SUCCESS && !::FlushFileBuffers(file)) error = ::GetLastError();
  ::CloseHandle(file);
  // The handle shares nothing, so it has to be closed before the partial file can be deleted.
  // Removing it leaves the name free for another try.
  if (error != ERROR_SUCCESS) {
    ::DeleteFileW(path.c_str());
    return system_error("write", path, error);
  }
  return true;
}

}  // namespace larkscrib::platform
