#pragma once
// Files that only their owner may read: folders the program creates are 0700, files 0600,
// whatever the process's umask, and a link planted in place of a file is never followed. On
// Windows the same holds through a protected access list that grants the current user alone.

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace larkscrib::platform {

// Creates `folder` and each missing parent, every one it creates with mode 0700. Folders that
// already exist are left as they are. Fails with the system's text.
Result<void> create_private_folders(const std::filesystem::path& folder);

// Opens `path` for appending, creating it with mode 0600; an existing file of the user's is
// narrowed to 0600. Refuses a symbolic link or anything but a plain file. The stream is
// unbuffered, so each write reaches the file at once.
Result<std::FILE*> open_private_append(const std::filesystem::path& path);

// Makes sure `path` exists as a plain file with mode 0600, created empty when missing, on the
// same terms as open_private_append.
Result<void> create_private_file(const std::filesystem::path& path);

// Creates a new empty file at `path` for writing, mode 0600. Whatever lay at the name (a file,
// a link) is removed first, never followed, so a planted link cannot redirect the write. The
// error is the system's own text.
Result<std::FILE*> create_private_replacing(const std::filesystem::path& path);

// Writes `bytes` to a new file at `path`, mode 0600, and flushes it to disk. False, with nothing
// written, when something (a file, a folder, a link) already lies at the name: it is left as it
// is and never followed. A failed write leaves no file behind.
Result<bool> write_private_new(const std::filesystem::path& path, std::string_view bytes);

}  // namespace larkscrib::platform
