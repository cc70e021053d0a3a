/*
 * Reads a file in binary mode, in chunks of up to 64 KiB, and returns either all of its bytes or
 * an error, never a part.
 */
#include "transcription/read_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace larkscrib {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
#ifdef _WIN32
  std::FILE* opened = ::_wfopen(path.c_str(), L"rb");  // wide: any name the user has
#else
  std::FILE* opened = std::fopen(path.c_str(), "rb");
#endif
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened, &std::fclose);
  if (!file) return fail(std::strerror(errno));
  std::string bytes;
  char chunk[64 * 1024];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) bytes.append(chunk, n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  if (std::ferror(file.get())) return fail(std::strerror(errno));
  return bytes;
}

}  // namespace larkscrib
