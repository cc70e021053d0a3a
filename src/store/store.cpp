#include "store/store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "common/bounded_json.h"
#include "shell/app.h"

namespace larkscrib {
namespace fs = std::filesystem;

namespace {

// A file nested deeper than any store the program writes counts as unreadable.
nlohmann::json read_object(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::json::object();
  const std::string text(std::istreambuf_iterator<char>(in), {});
  auto content = parse_bounded_json(text);
  return content && content->is_object() ? std::move(*content) : nlohmann::json::object();
}

std::string errno_text(std::string_view what, const fs::path& path) {
  return fmt::format("Failed to {} {}: {}", what, path.string(), std::strerror(errno));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes `text` to a new file beside `path`, flushes it to disk and renames it over `path`.
Result<void> replace_file(const fs::path& path, std::string_view text) {
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());  // created with mode 0600
  if (fd < 0) return fail(errno_text("create a temporary file for", path));
  bool written = write_all(fd, text) && ::fsync(fd) == 0;
  std::string error = written ? "" : errno_text("write", path);
  if (::close(fd) != 0 && written) error = errno_text("write", path);
  if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0) {
    error = errno_text("replace", path);
  }
  if (!error.empty()) {
    ::unlink(temp.c_str());
    return fail(error);
  }
  // Makes the rename itself durable.
  if (int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

Store::Store(fs::path path) : path_(std::move(path)), content_(read_object(path_)) {}

std::optional<nlohmann::json> Store::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = content_.find(key);
  if (found == content_.end()) return std::nullopt;
  return *found;
}

void Store::set(std::string key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  content_[std::move(key)] = std::move(value);
}

bool Store::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = content_.find(key);
  if (found == content_.end()) return false;
  content_.erase(found);
  return true;
}

Result<void> Store::save() const {
  std::lock_guard lock(mutex_);
  std::string text;
  try {
    text = content_.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("Failed to serialize store {}: {}", path_.string(), e.what()));
  }
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  if (ec) {
    return fail(
        fmt::format("Failed to create folder {}: {}", path_.parent_path().string(), ec.message()));
  }
  return replace_file(path_, text);
}

Result<std::shared_ptr<Store>> open_store(App& app, std::string_view file_name) {
  auto folder = app.app_data_dir();
  if (!folder) return fail(folder.error());
  fs::path path = (*folder / file_name).lexically_normal();

  static std::mutex mutex;
  static std::map<fs::path, std::shared_ptr<Store>> open_stores;
  std::lock_guard lock(mutex);
  auto& store = open_stores[path];
  if (!store) store = std::make_shared<Store>(path);
  return store;
}

}  // namespace larkscrib
