#pragma once
// A value behind its own lock, copied out or replaced whole.
//
// A C++ lock cannot be left poisoned, so the broken invariant it stands for is an exception
// escaping the locked section (a copy that cannot allocate, say): that ends the program with the
// item's fatal text instead of leaving the value half-written.

#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "common/fatal.h"

namespace larkscrib {

template <class T, class Mutex = std::mutex>
class Guarded {
 public:
  Guarded(T value, const char* fatal_text) : value_(std::move(value)), fatal_text_(fatal_text) {}

  T get() const {
    try {
      if constexpr (std::is_same_v<Mutex, std::shared_mutex>) {
        std::shared_lock lock(mutex_);
        return value_;
      } else {
        std::lock_guard lock(mutex_);
        return value_;
      }
    } catch (...) {
      fatal(fatal_text_);
    }
  }

  // Calls `change` with the value under the lock and returns what it returns: a
  // read-modify-write that no other access can interleave with.
  template <class F>
  auto update(F&& change) {
    try {
      std::unique_lock lock(mutex_);
      return std::forward<F>(change)(value_);
    } catch (...) {
      fatal(fatal_text_);
    }
  }

  // The old value is destroyed after the lock is released.
  void set(T value) {
    try {
      std::unique_lock lock(mutex_);
      std::swap(value_, value);
    } catch (...) {
      fatal(fatal_text_);
    }
  }

 private:
  mutable Mutex mutex_;
  T value_;
  const char* fatal_text_;
};

}  // namespace larkscrib
