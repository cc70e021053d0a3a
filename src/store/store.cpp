#include "store/store.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "common/bounded_json.h"
#include "common/files.h"
#include "platform/private_files.h"

namespace larkscrib {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnreadableMark = ".unreadable-";
constexpr std::size_t kStampLength = 16;  // 20261217T101500Z
constexpr unsigned kMaxSameStamp = 99;

// What lies at a store's path: nothing, a file whose bytes could not be read (and why), or its
// bytes.
struct FileRead {
  bool missing = false;
  std::optional<std::string> bytes;
  std::string problem;
};

FileRead read_store_file(const fs::path& path) {
  FileRead read;
  std::error_code error;
  const auto status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) {
    read.missing = true;
    return read;
  }
  std::ifstream in;
  if (!error && fs::is_regular_file(status)) in.open(path, std::ios::binary);
  if (error) {
    read.problem = error.message();
  } else if (!fs::is_regular_file(status)) {
    read.problem = "not a plain file";
  } else if (!in) {
    read.problem = "it cannot be opened";
  } else {
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) {
      read.problem = "reading it failed";
    } else {
      read.bytes = std::move(text);
    }
  }
  return read;
}

// Such as 20261217T101500Z.
bool is_stamp(std::string_view text) {
  if (text.size() != kStampLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char fixed = i == 8 ? 'T' : i == 15 ? 'Z' : '\0';
    if (fixed ? text[i] != fixed : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// Where a kept file of the store `prefix` ("<file>.unreadable-") stands among the others: its
// stamp, then its number (1 without one). None for any other name.
std::optional<std::pair<std::string, unsigned>> kept_order(std::string_view name,
                                                           std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto stamp = name.substr(0, kStampLength);
  if (!is_stamp(stamp)) return std::nullopt;
  name.remove_prefix(stamp.size());
  if (name.empty()) return std::pair(std::string(stamp), 1u);
  if (name.size() < 2 || name.size() > 3 || name[0] != '-' || name[1] == '0') return std::nullopt;
  unsigned number = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return std::pair(std::string(stamp), number);
}

// Removes the oldest kept files of the store beyond the newest KEPT_UNREADABLE_FILES, sparing
// `made` even when a clock set back has given it the oldest stamp. A file that cannot be removed
// stays; removing a link never touches what it points to.
void prune_kept(const fs::path& folder, std::string_view prefix, const fs::path& made) {
  std::vector<std::pair<std::pair<std::string, unsigned>, fs::path>> kept;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (auto order = kept_order(name, prefix); order && it->path() != made)
      kept.emplace_back(std::move(*order), it->path());
  }
  std::sort(kept.begin(), kept.end());
  const std::size_t others = KEPT_UNREADABLE_FILES - 1;
  for (std::size_t i = 0; i + others < kept.size(); ++i) fs::remove(kept[i].second, error);
}

// The store's content from the bytes of its file; none when they hold no JSON object. A file
// nested deeper than any store the program writes counts as unreadable.
std::optional<nlohmann::json> parse_store(std::string_view bytes) {
  auto content = parse_bounded_json(bytes);
  if (!content || !content->is_object()) return std::nullopt;
  return std::move(*content);
}

}  // namespace

Result<fs::path> keep_unreadable(const fs::path& path, std::string_view bytes,
                                 std::chrono::system_clock::time_point now) {
  std::string stamp;
  try {
    stamp =
        fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(now)));
  } catch (const fmt::format_error& e) {
    return fail(fmt::format("cannot name the copy of {}: {}", path.string(), e.what()));
  }
  const std::string prefix = path.filename().string() + std::string(kUnreadableMark);
  for (unsigned number = 1; number <= kMaxSameStamp; ++number) {
    const fs::path kept =
        path.parent_path() /
        (number == 1 ? prefix + stamp : fmt::format("{}{}-{}", prefix, stamp, number));
    auto written = platform::write_private_new(kept, bytes);
    if (!written) return fail(written.error());
    if (!*written) continue;  // the name is taken: by an earlier copy, or by a planted link
    prune_kept(path.parent_path(), prefix, kept);
    return kept;
  }
  return fail(
      fmt::format("cannot keep a copy of {}: every name for {} is taken", path.string(), stamp));
}

Store::Store(fs::path path, std::chrono::system_clock::time_point now)
    : path_(std::move(path)), content_(nlohmann::json::object()) {
  auto file = read_store_file(path_);
  if (file.missing) return;
  if (!file.bytes) {
    spdlog::warn("store file {} cannot be read ({}); starting from an empty store", path_.string(),
                 file.problem);
    return;
  }
  if (auto content = parse_store(*file.bytes)) {
    content_ = std::move(*content);
    return;
  }
  // What could not be read is kept before anything replaces it.
  if (auto kept = keep_unreadable(path_, *file.bytes, now)) {
    spdlog::warn(
        "store file {} holds no readable store: kept it as {}; starting from an empty store",
        path_.string(), kept->string());
  } else {
    spdlog::warn("store file {} holds no readable store and could not be kept: {}", path_.string(),
                 kept.error());
    unkept_ = std::move(*file.bytes);
  }
}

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
  if (unkept_) {
    auto kept = keep_unreadable(path_, *unkept_, std::chrono::system_clock::now());
    if (!kept) {
      return fail(fmt::format("Failed to save {}: its unreadable content could not be kept: {}",
                              path_.string(), kept.error()));
    }
    spdlog::warn("store file {} held no readable store: kept it as {}", path_.string(),
                 kept->string());
    unkept_.reset();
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

Result<std::shared_ptr<Store>> open_store(StoreRegistry& stores, std::string_view file_name) {
  const auto& folder = stores.data_dir();
  if (!folder) return fail(folder.error());
  return stores.open(*folder, file_name);
}

}  // namespace larkscrib
