#pragma once
// JSON key-value store files in the application's data folder. Each file holds one JSON object;
// a file is opened once per process and the open store is shared by every caller.

#include <chrono>
#include <cstddef>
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

// How many copies of unreadable files of one store are kept; older ones are removed.
inline constexpr std::size_t KEPT_UNREADABLE_FILES = 3;

// Keeps `bytes`, what the store file at `path` held when it could not be read, in a new private
// file beside it named "<file>.unreadable-<UTC time as 20261217T101500Z>" ("-2", "-3"... added
// when that name is taken), so that replacing the store file loses nothing. Then removes the
// oldest kept files of the store beyond KEPT_UNREADABLE_FILES, never the new one. Returns the
// new file's path.
Result<std::filesystem::path> keep_unreadable(const std::filesystem::path& path,
                                              std::string_view bytes,
                                              std::chrono::system_clock::time_point now);

class Store {
 public:
  // Reads the file; a missing or unreadable file, or one that holds no JSON object, gives an
  // empty store. A file that is there but holds no JSON object is kept first (keep_unreadable,
  // stamped with `now`) and a warning names the copy.
  explicit Store(std::filesystem::path path,
                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

  std::optional<nlohmann::json> get(std::string_view key) const;
  void set(std::string key, nlohmann::json value);  // in memory until the next save
  bool remove(std::string_view key);

  // Writes the whole content, creating the folder. The file is replaced by renaming a finished
  // temporary file over it, so a crash or a full disk leaves the old file whole. Store files are
  // readable by their owner only. An unreadable file that could not be kept when it was loaded
  // is kept now, and the save fails rather than replace it unkept.
  Result<void> save() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;  // serialises get, set, remove and save
  nlohmann::json content_;
  mutable std::optional<std::string> unkept_;  // an unreadable file's bytes, not yet kept
};

// The stores opened so far, one per file, kept for the life of the process.
class StoreRegistry {
 public:
  // `data_dir` is the application's data folder, or why it cannot be resolved.
  explicit StoreRegistry(Result<std::filesystem::path> data_dir) : data_dir_(std::move(data_dir)) {}

  // The application's data folder, or why it cannot be resolved.
  const Result<std::filesystem::path>& data_dir() const { return data_dir_; }

  // The open store of `folder`/`file_name`, loading the file on its first opening.
  Result<std::shared_ptr<Store>> open(const std::filesystem::path& folder,
                                      std::string_view file_name);

 private:
  Result<std::filesystem::path> data_dir_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> open_;
};

// The open store of `file_name` in the registry's data folder; an error when the folder cannot be
// resolved.
Result<std::shared_ptr<Store>> open_store(StoreRegistry& stores, std::string_view file_name);

}  // namespace larkscrib
