#pragma once
// In-memory global shortcuts: tests press and release registered shortcuts directly and decide
// which grabs the "system" refuses.

#include <mutex>
#include <set>

#include "platform/global_shortcuts.h"

namespace larkscrib::fakes {

class FakeGlobalShortcuts : public platform::GlobalShortcuts {
 public:
  // Run the registered handler, as the system would on that key event; false when the shortcut
  // is not registered.
  bool press(const hotkey::Shortcut& shortcut);
  bool release(const hotkey::Shortcut& shortcut);

  // Another program holds `shortcut`: grabbing it fails until `free_shortcut`.
  void hold_elsewhere(const hotkey::Shortcut& shortcut);
  void free_shortcut(const hotkey::Shortcut& shortcut);
  // Another program grabs `shortcut` the moment this one releases it.
  void take_on_release(const hotkey::Shortcut& shortcut);
  // The system refuses to release every shortcut.
  void fail_ungrabs(bool fail);

 protected:
  Result<void> serialized(const std::function<Result<void>()>& work) override;
  Result<void> grab_impl(const hotkey::Shortcut& shortcut) override;
  Result<void> ungrab_impl(const hotkey::Shortcut& shortcut) override;

 private:
  bool deliver(const hotkey::Shortcut& shortcut, platform::ShortcutEvent event);

  std::mutex mutex_;
  std::set<hotkey::Shortcut> held_elsewhere_;
  std::set<hotkey::Shortcut> taken_on_release_;
  bool fail_ungrabs_ = false;
};

}  // namespace larkscrib::fakes
