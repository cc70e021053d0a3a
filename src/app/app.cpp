/*
 * Keeps one shared value per type in a map behind a mutex; registering a type twice, or requiring
 * one that is absent, ends the program.
 */
#include "app/app.h"

#include <fmt/format.h>

#include "common/fatal.h"

namespace larkscrib {

void App::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(managed_mutex_);
  if (!managed_.emplace(type, std::move(value)).second) {
    fatal(fmt::format("state of type {} is already managed", type.name()));
  }
}

void* App::try_state_erased(std::type_index type) const {
  std::lock_guard lock(managed_mutex_);
  auto found = managed_.find(type);
  return found == managed_.end() ? nullptr : found->second.get();
}

void* App::state_erased(std::type_index type) const {
  void* value = try_state_erased(type);
  if (value == nullptr) fatal(fmt::format("state of type {} is not managed", type.name()));
  return value;
}

void App::drop_managed_state() {
  // Declared outside the locked block, so the values are destroyed after the mutex is released and
  // a destructor can still look up state without deadlock.
  std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
  {
    std::lock_guard lock(managed_mutex_);
    dropped.swap(managed_);
  }
}

}  // namespace larkscrib
