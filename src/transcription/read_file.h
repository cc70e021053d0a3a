#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace larkscrib {

// The whole file's bytes, or the system's text for why they could not be read.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace larkscrib
