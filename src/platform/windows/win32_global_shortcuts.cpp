// WM_HOTKEY reports a press only. The release is read from the key's state, polled on a short
// timer while a shortcut is held: unlike a low-level keyboard hook, the poll sees no other key
// the user types, cannot be dropped by the system when the main thread is slow to answer, and
// reads the same key state under Wine as on Windows.
#include "platform/windows/win32_global_shortcuts.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <windows.h>

#include <map>
#include <vector>

#include "platform/windows/win32_text.h"
#include "platform/windows/window_class.h"

namespace larkscrib::platform::win32 {
namespace {

using hotkey::Key;
using hotkey::Shortcut;

constexpr const wchar_t* kClassName = L"LarkScribGlobalShortcuts";
constexpr UINT_PTR kReleaseTimer = 1;
constexpr UINT kReleasePollMs = 15;
// RegisterHotKey takes identifiers up to 0xBFFF from a program.
constexpr int kLastHotkeyId = 0xBFFF;

UINT modifiers_of(const Shortcut& shortcut) {
  UINT modifiers = MOD_NOREPEAT;
  if (shortcut.modifiers & hotkey::kCtrl) modifiers |= MOD_CONTROL;
  if (shortcut.modifiers & hotkey::kAlt) modifiers |= MOD_ALT;
  if (shortcut.modifiers & hotkey::kShift) modifiers |= MOD_SHIFT;
  if (shortcut.modifiers & hotkey::kSuper) modifiers |= MOD_WIN;
  return modifiers;
}

bool key_is_down(unsigned virtual_key) {
  return (::GetAsyncKeyState(static_cast<int>(virtual_key)) & 0x8000) != 0;
}

class Win32GlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit Win32GlobalShortcuts(MainLoop& loop) : loop_(loop) {
    register_window_class(kClassName, &Win32GlobalShortcuts::procedure);
    window_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
    if (window_) {
      ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    } else {
      spdlog::error("{}", last_error_text("global shortcuts: no message window"));
    }
  }

  ~Win32GlobalShortcuts() override {
    if (window_) ::DestroyWindow(window_);  // releases every hotkey and the timer
  }

 protected:
  Result<void> serialized(const std::function<Result<void>()>& work) override {
    return loop_.call([&work] { return work(); });
  }

  Result<void> grab_impl(const Shortcut& shortcut) override {
    if (!window_) return fail("global shortcuts are unavailable: no message window");
    const int id = next_id();
    if (id == 0) return fail("too many global shortcuts");
    if (!::RegisterHotKey(window_, id, modifiers_of(shortcut), virtual_key_of(shortcut.key))) {
      const DWORD error = ::GetLastError();
      const auto name = hotkey::to_string(shortcut);
      if (error == ERROR_HOTKEY_ALREADY_REGISTERED) {
        return fail(fmt::format("{} is already taken by another application", name));
      }
      return fail(fmt::format("the system refused {} ({})", name, error_text(error)));
    }
    ids_.emplace(id, shortcut);
    return {};
  }

  Result<void> ungrab_impl(const Shortcut& shortcut) override {
    for (auto entry = ids_.begin(); entry != ids_.end(); ++entry) {
      if (entry->second != shortcut) continue;
      const int id = entry->first;
      ids_.erase(entry);
      held_.erase(id);
      if (!::UnregisterHotKey(window_, id)) {
        return fail(last_error_text("cannot release " + hotkey::to_string(shortcut)));
      }
      return {};
    }
    return {};
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self =
        reinterpret_cast<Win32GlobalShortcuts*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_HOTKEY) {
      self->on_hotkey(static_cast<int>(wparam));
      return 0;
    }
    if (self && message == WM_TIMER && wparam == kReleaseTimer) {
      self->poll_releases();
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  // The lowest identifier not in use, or 0 when all are.
  int next_id() const {
    int id = 1;
    for (const auto& [used, shortcut] : ids_) {
      if (used != id) break;
      ++id;
    }
    return id <= kLastHotkeyId ? id : 0;
  }

  void on_hotkey(int id) {
    const auto entry = ids_.find(id);
    // A held key repeats where the system ignores MOD_NOREPEAT: one press per hold.
    if (entry == ids_.end() || held_.contains(id)) return;
    const Shortcut shortcut = entry->second;
    held_.emplace(id, shortcut);
    ::SetTimer(window_, kReleaseTimer, kReleasePollMs, nullptr);
    deliver(shortcut, ShortcutEvent::Pressed);
  }

  // Matched by key alone: the modifiers may have been let go first.
  void poll_releases() {
    std::vector<Shortcut> released;
    std::erase_if(held_, [&](const auto& entry) {
      if (key_is_down(virtual_key_of(entry.second.key))) return false;
      released.push_back(entry.second);
      return true;
    });
    if (held_.empty()) ::KillTimer(window_, kReleaseTimer);
    for (const auto& shortcut : released) deliver(shortcut, ShortcutEvent::Released);
  }

  void deliver(const Shortcut& shortcut, ShortcutEvent event) {
    if (auto handler = handler_for(shortcut)) handler(shortcut, event);
  }

  MainLoop& loop_;
  HWND window_ = nullptr;
  std::map<int, Shortcut> ids_;   // registered hotkeys by identifier
  std::map<int, Shortcut> held_;  // those pressed and not yet released
};

}  // namespace

unsigned virtual_key_of(Key key) {
  static const std::map<Key, unsigned> named{
      {Key::Space, VK_SPACE},
      {Key::Enter, VK_RETURN},
      {Key::Tab, VK_TAB},
      {Key::Backspace, VK_BACK},
      {Key::Delete, VK_DELETE},
      {Key::Insert, VK_INSERT},
      {Key::Home, VK_HOME},
      {Key::End, VK_END},
      {Key::PageUp, VK_PRIOR},
      {Key::PageDown, VK_NEXT},
      {Key::Up, VK_UP},
      {Key::Down, VK_DOWN},
      {Key::Left, VK_LEFT},
      {Key::Right, VK_RIGHT},
      {Key::Escape, VK_ESCAPE},
      {Key::Pause, VK_PAUSE},
      {Key::ScrollLock, VK_SCROLL},
      {Key::PrintScreen, VK_SNAPSHOT},
      {Key::Minus, VK_OEM_MINUS},
      {Key::Equal, VK_OEM_PLUS},
      {Key::BracketLeft, VK_OEM_4},
      {Key::BracketRight, VK_OEM_6},
      {Key::Backslash, VK_OEM_5},
      {Key::Semicolon, VK_OEM_1},
      {Key::Quote, VK_OEM_7},
      {Key::Backquote, VK_OEM_3},
      {Key::Comma, VK_OEM_COMMA},
      {Key::Period, VK_OEM_PERIOD},
      {Key::Slash, VK_OEM_2},
  };
  const int k = int(key);
  if (k <= int(Key::Z)) return 'A' + k;
  if (k <= int(Key::Digit9)) return '0' + (k - int(Key::Digit0));
  if (k <= int(Key::F24)) return VK_F1 + (k - int(Key::F1));
  return named.at(key);
}

std::unique_ptr<GlobalShortcuts> make_win32_global_shortcuts(MainLoop& loop) {
  return std::make_unique<Win32GlobalShortcuts>(loop);
}

}  // namespace larkscrib::platform::win32
