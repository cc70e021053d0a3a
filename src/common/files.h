#pragma once
// Writing the program's own files: whole-file replacement that never leaves a half-written file
// and never writes through a link planted at the file's name.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace larkscrib {

// Writes `text` to a new owner-only (0600) file beside `path`, flushes it to disk and renames it
// over `path`. A link at `path` is replaced, never followed. The folder must exist.
Result<void> replace_file(const std::filesystem::path& path, std::string_view text);

// "Failed to {what} {path}: {strerror(errno)}".
std::string errno_text(std::string_view what, const std::filesystem::path& path);

}  // namespace larkscrib
