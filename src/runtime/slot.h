#pragma once
// A place for at most one value that is swapped in and out whole. The lock covers only the swap,
// never a wait, and a replaced value is destroyed after the lock is released.

#include <mutex>
#include <optional>
#include <utility>

namespace larkscrib {

template <class T>
class Slot {
 public:
  // Replaces the content; a value that was there is dropped.
  void store(std::optional<T> value) {
    std::optional<T> previous;
    {
      std::lock_guard lock(mutex_);
      previous = std::exchange(content_, std::move(value));
    }
  }

  // Takes the content out and leaves the slot empty.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(content_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<T> content_;
};

}  // namespace larkscrib
