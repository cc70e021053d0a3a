#include "store/store.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <map>

#include "common/bounded_json.h"
#include "common/files.h"
#include "platform/private_files.h"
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
  if (auto folder = platform::create_private_folders(path_.parent_path()); !folder) {
    return fail(fmt::format("Failed to save {}: {}", path_.string(), folder.error()));
  }
  return replace_file(path_, text);
}

Result<std::shared_ptr<Store>> StoreRegistry::open(const fs::path& folder,
                                                   std::string_view file_name) {
  fs::path path = (folder / file_name).lexically_normal();
  std::lock_guard lock(mutex_);
  auto& store = open_[path];
  if (!store) store = std::make_shared<Store>(path);
  return store;
}

Result<std::shared_ptr<Store>> open_store(App& app, std::string_view file_name) {
  auto folder = app.app_data_dir();
  if (!folder) return fail(folder.error());
  return app.stores().open(*folder, file_name);
}

}  // namespace larkscrib
