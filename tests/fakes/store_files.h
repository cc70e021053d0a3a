#pragma once
// Reading and writing store files directly, for tests that check what reached the disk.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace larkscrib::testing {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace larkscrib::testing
