#pragma once
// In-memory global shortcuts: tests press and release registered shortcuts directly and decide
// which grabs the "system" refuses. Served on a main loop, like the desktop's, every call waits
// for that loop.

#include <mutex>
#include <set>

#include "platform/global_shortcuts.h"
#include "platform/main_loop.h"

namespace larkscrib::fakes {

class FakeGlobalShortcuts : public platform::GlobalShortcuts {
 public:
  // Run the registered handler, as the system would on that key event; false when the shortcut
  // is not registered.
  bool press(const hotkey::Shortcut& shortcut);
  bool release(const hotkey::Shortcut& shortcut);

  // Whether the system holds this program's grab of `shortcut` at this moment, which decides
  // where a key press goes, however long the main loop takes to get to that press.
  bool grabbed(const hotkey::Shortcut& shortcut);

  // Another program holds `shortcut`: grabbing it fails until `free_shortcut`.
  void hold_elsewhere(const hotkey::Shortcut& shortcut);
  void free_shortcut(const hotkey::Shortcut& shortcut);
  // Another program grabs `shortcut` the moment this one releases it.
  void take_on_release(const hotkey::Shortcut& shortcut);
  // The system refuses to release every shortcut.
  void fail_ungrabs(bool fail);
  // Every later call runs on `loop`'s thread and blocks its caller until it has run there.
  void serve_on(platform::MainLoop& loop) { loop_ = &loop; }

 protected:
  Result<void> serialized(const std::function<Result<void>()>& work) override;
  Result<void> grab_impl(const hotkey::Shortcut& shortcut) override;
  Result<void> ungrab_impl(const hotkey::Shortcut& shortcut) override;

 private:
  bool deliver(const hotkey::Shortcut& shortcut, platform::ShortcutEvent event);

  std::mutex mutex_;
  std::set<hotkey::Shortcut> held_elsewhere_;
  std::set<hotkey::Shortcut> taken_on_release_;
  std::set<hotkey::Shortcut> grabbed_;
  bool fail_ungrabs_ = false;
  platform::MainLoop* loop_ = nullptr;
};

}  // namespace larkscrib::fakes
