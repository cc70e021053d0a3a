/*
 * Plays the system side of global shortcuts: sets of shortcuts decide whether a grab succeeds and
 * what a release leaves behind. Key events look up the registered handler through the same
 * serialized path as other work, then run it on the thread that pressed.
 */
#include "fakes/fake_global_shortcuts.h"

#include <fmt/format.h>

namespace larkscrib::fakes {

using hotkey::Shortcut;
using platform::ShortcutEvent;

bool FakeGlobalShortcuts::press(const Shortcut& shortcut) {
  return deliver(shortcut, ShortcutEvent::Pressed);
}

bool FakeGlobalShortcuts::release(const Shortcut& shortcut) {
  return deliver(shortcut, ShortcutEvent::Released);
}

// Takes only the mutex and skips the loop, so it answers even while the loop is busy.
bool FakeGlobalShortcuts::grabbed(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  return grabbed_.contains(shortcut);
}

void FakeGlobalShortcuts::hold_elsewhere(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  held_elsewhere_.insert(shortcut);
}

void FakeGlobalShortcuts::free_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  held_elsewhere_.erase(shortcut);
}

void FakeGlobalShortcuts::take_on_release(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  taken_on_release_.insert(shortcut);
}

void FakeGlobalShortcuts::fail_ungrabs(bool fail) {
  std::lock_guard lock(mutex_);
  fail_ungrabs_ = fail;
}

Result<void> FakeGlobalShortcuts::serialized(const std::function<Result<void>()>& work) {
  auto locked = [&]() -> Result<void> {
    // Locked inside the work, not before handing it over: a caller waiting for the loop with the
    // mutex held would block the loop's thread on it.
    std::lock_guard lock(mutex_);
    return work();
  };
  return loop_ ? loop_->call(locked) : locked();
}

Result<void> FakeGlobalShortcuts::grab_impl(const Shortcut& shortcut) {
  if (held_elsewhere_.contains(shortcut)) {
    return fail(fmt::format("{} is already taken by another application", to_string(shortcut)));
  }
  grabbed_.insert(shortcut);
  return {};
}

Result<void> FakeGlobalShortcuts::ungrab_impl(const Shortcut& shortcut) {
  if (fail_ungrabs_) return fail(fmt::format("cannot release {}", to_string(shortcut)));
  grabbed_.erase(shortcut);
  // From here the shortcut counts as another program's, so grabbing it again fails until
  // free_shortcut().
  if (taken_on_release_.contains(shortcut)) held_elsewhere_.insert(shortcut);
  return {};
}

bool FakeGlobalShortcuts::deliver(const Shortcut& shortcut, ShortcutEvent event) {
  platform::ShortcutHandler handler;
  (void)serialized([&]() -> Result<void> {
    // Copied out so that it can be called once the lock is released; it stays empty when nothing
    // is registered.
    handler = handler_for(shortcut);
    return {};
  });
  if (!handler) return false;
  handler(shortcut, event);  // outside the lock: a handler may register or unregister
  return true;
}

}  // namespace larkscrib::fakes
