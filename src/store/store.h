#pragma once
// JSON key-value store files in the application's data folder. Each file holds one JSON object;
// a file is opened once per process and the open store is shared by every caller.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace larkscrib {

class App;

class Store {
 public:
  // Reads the file; a missing or unreadable file, or one that holds no JSON object, gives an
  // empty store.
  explicit Store(std::filesystem::path path);

  std::optional<nlohmann::json> get(std::string_view key) const;
  void set(std::string key, nlohmann::json value);  // in memory until the next save
  bool remove(std::string_view key);

  // Writes the whole content, creating the folder. The file is replaced by renaming a finished
  // temporary file over it, so a crash or a full disk leaves the old file whole. Store files are
  // readable by their owner only.
  Result<void> save() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;  // serialises get, set, remove and save
  nlohmann::json content_;
};

// The stores opened so far, one per file: what the key-value store plug-in keeps for the life of
// the process.
class StoreRegistry {
 public:
  // The open store of `folder`/`file_name`, loading the file on its first opening.
  Result<std::shared_ptr<Store>> open(const std::filesystem::path& folder,
                                      std::string_view file_name);

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> open_;
};

// The open store of `file_name` in the application's data folder, from the application's
// registry; an error when the folder cannot be resolved.
Result<std::shared_ptr<Store>> open_store(App& app, std::string_view file_name);

}  // namespace larkscrib
