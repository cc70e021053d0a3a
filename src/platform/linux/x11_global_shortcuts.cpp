/*
 * Turns key grabs on the X root window into Pressed and Released calls on the handlers of the
 * registered shortcuts. Registration resolves a shortcut to a keycode and modifier mask, grabs it
 * once per lock-key combination and records it in a map; a GLib source on the connection's socket
 * then drains key events and looks them up in that map. A second map remembers which shortcut each
 * held key started, so that repeats are swallowed and a release finds its press. Neither map has a
 * lock: registration goes through the main loop's call, and events are read from the default main
 * context.
 */
#include "platform/linux/x11_global_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <glib.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace larkscrib::platform {
namespace {

using hotkey::Key;
using hotkey::Shortcut;

// Holds the keys that have no consecutive keysym range. The lookup is at(), so a key that neither
// this table nor the ranges in keysym_of cover throws std::out_of_range; a new Key value needs an
// entry in one of them.
KeySym named_keysym(Key key) {
  static const std::map<Key, KeySym> keysyms{
      {Key::Space, XK_space},
      {Key::Enter, XK_Return},
      {Key::Tab, XK_Tab},
      {Key::Backspace, XK_BackSpace},
      {Key::Delete, XK_Delete},
      {Key::Insert, XK_Insert},
      {Key::Home, XK_Home},
      {Key::End, XK_End},
      {Key::PageUp, XK_Page_Up},
      {Key::PageDown, XK_Page_Down},
      {Key::Up, XK_Up},
      {Key::Down, XK_Down},
      {Key::Left, XK_Left},
      {Key::Right, XK_Right},
      {Key::Escape, XK_Escape},
      {Key::Pause, XK_Pause},
      {Key::ScrollLock, XK_Scroll_Lock},
      {Key::PrintScreen, XK_Print},
      {Key::Minus, XK_minus},
      {Key::Equal, XK_equal},
      {Key::BracketLeft, XK_bracketleft},
      {Key::BracketRight, XK_bracketright},
      {Key::Backslash, XK_backslash},
      {Key::Semicolon, XK_semicolon},
      {Key::Quote, XK_apostrophe},
      {Key::Backquote, XK_grave},
      {Key::Comma, XK_comma},
      {Key::Period, XK_period},
      {Key::Slash, XK_slash},
  };
  return keysyms.at(key);
}

KeySym keysym_of(Key key) {
  const int k = int(key);
  // Each test leans on the ones before it having failed, and on Key numbering the letters from 0
  // and keeping letters, digits and function keys in gapless runs in that order. For example k = 2
  // gives XK_a + 2, which is XK_c.
  if (k <= int(Key::Z)) return XK_a + k;
  if (k <= int(Key::Digit9)) return XK_0 + (k - int(Key::Digit0));
  if (k <= int(Key::F24)) return XK_F1 + (k - int(Key::F1));
  return named_keysym(key);
}

// The modifier bit that a key (NumLock, Alt, Super) is mapped to, or `fallback`.
unsigned modifier_mask_of(Display* display, KeySym keysym, unsigned fallback) {
  const KeyCode keycode = XKeysymToKeycode(display, keysym);
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  // Keycode 0 means that no key produces the keysym. It must skip the search, since unused slots
  // of the map are 0 too and would match.
  for (int modifier = 0; modifier < 8 && keycode != 0 && mask == 0; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      // The map is eight rows of max_keypermod keycodes, and the row number is the bit number of
      // the modifier: a match in row 4 gives 1 << 4, which is Mod2Mask.
      if (map->modifiermap[modifier * map->max_keypermod + i] == keycode) mask = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask != 0 ? mask : fallback;
}

// Xlib reports errors through one process-wide handler. While a trap is alive it keeps the first
// error of its own display and passes the others to the handler it replaced.
class ErrorTrap {
 public:
  // lock_ is declared before the other members, so the mutex is held before active_ and the
  // process-wide handler are touched. A second trap on the same thread would block on it, so traps
  // must not nest.
  explicit ErrorTrap(Display* display) : lock_(mutex_), display_(display) {
    active_ = this;
    previous_ = XSetErrorHandler(&ErrorTrap::on_error);
  }
  // The lock is released after this body, as a member, so the next trap finds the replaced handler
  // back in place. Call sync() before the trap ends: errors still on their way would go to that
  // handler instead.
  ~ErrorTrap() {
    XSetErrorHandler(previous_);
    active_ = nullptr;
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has answered every request so far; the first error among them.
  std::optional<XErrorEvent> sync() {
    // Grab requests have no reply, so their errors show up only after a round trip. False keeps
    // the queued events, which read_events still has to see.
    XSync(display_, False);
    return error_;
  }

 private:
  static int on_error(Display* display, XErrorEvent* event) {
    if (active_ != nullptr && display == active_->display_) {
      if (!active_->error_) active_->error_ = *event;
      return 0;
    }
    return active_ != nullptr && active_->previous_ ? active_->previous_(display, event) : 0;
  }

  static inline std::mutex mutex_;
  static inline ErrorTrap* active_ = nullptr;
  std::lock_guard<std::mutex> lock_;
  Display* display_;
  XErrorHandler previous_ = nullptr;
  std::optional<XErrorEvent> error_;
};

std::string error_text(Display* display, const XErrorEvent& error) {
  std::array<char, 256> text{};
  XGetErrorText(display, error.error_code, text.data(), int(text.size()));
  return text.data();
}

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  X11GlobalShortcuts(Display* display, MainLoop& loop)
      : display_(display), root_(DefaultRootWindow(display)), loop_(loop) {
    Bool detectable = False;
    // Without detectable repeat the server sends a release before each repeated press, which would
    // empty held_ and make every repeat look like a new press.
    XkbSetDetectableAutoRepeat(display_, True, &detectable);
    if (!detectable) spdlog::warn("global shortcuts: key repeat will read as repeated presses");
    alt_mask_ = modifier_mask_of(display_, XK_Alt_L, Mod1Mask);
    super_mask_ = modifier_mask_of(display_, XK_Super_L, Mod4Mask);
    const unsigned num_lock = modifier_mask_of(display_, XK_Num_Lock, Mod2Mask);
    // With NumLock on Mod2 these are 0, 2, 16 and 18. Being a set, it drops duplicates if the
    // masks coincide.
    lock_variants_ = {0, LockMask, num_lock, LockMask | num_lock};
    attach_event_source();
  }

  ~X11GlobalShortcuts() override {
    // The source goes first, because its callbacks reach display_ through the owner. Destroying
    // detaches it from the context; the unref gives up the reference from g_source_new.
    g_source_destroy(source_);
    g_source_unref(source_);
    XCloseDisplay(display_);  // releases every grab
  }

 protected:
  // On the main thread, where key events are read too.
  Result<void> serialized(const std::function<Result<void>()>& work) override {
    return loop_.call([&work] { return work(); });
  }

  Result<void> grab_impl(const Shortcut& shortcut) override {
    auto grab = resolve(shortcut);
    if (!grab) return fail(grab.error());
    ErrorTrap trap(display_);
    for_each_variant(*grab, [&](unsigned mask) {
      XGrabKey(display_, grab->keycode, mask, root_, False, GrabModeAsync, GrabModeAsync);
    });
    if (const auto error = trap.sync()) {
      // The server may have granted some variants and refused others. All are given back, so a
      // shortcut is held in every lock state or not at all, and the second sync keeps errors of
      // the ungrabs inside the trap.
      for_each_variant(*grab,
                       [&](unsigned mask) { XUngrabKey(display_, grab->keycode, mask, root_); });
      trap.sync();
      return fail(describe(shortcut, *error));
    }
    grabs_[shortcut] = *grab;
    return {};
  }

  Result<void> ungrab_impl(const Shortcut& shortcut) override {
    const auto grab = grabs_.find(shortcut);
    // Removing a shortcut that was not grabbed counts as success.
    if (grab == grabs_.end()) return {};
    ErrorTrap trap(display_);
    for_each_variant(grab->second, [&](unsigned mask) {
      XUngrabKey(display_, grab->second.keycode, mask, root_);
    });
    // Forgets a press in progress, so the later release of that key delivers nothing. Both maps
    // are cleaned before the sync, so they no longer list the shortcut even when the server
    // reports an error.
    std::erase_if(held_, [&](const auto& entry) { return entry.second == shortcut; });
    grabs_.erase(grab);
    if (const auto error = trap.sync()) return fail(describe(shortcut, *error));
    return {};
  }

 private:
  struct Grab {
    KeyCode keycode;
    unsigned modifiers;  // X modifier mask without the lock bits
  };

  struct EventSource {
    // Must stay the first member: GLib allocates the whole struct and hands it out as a GSource
    // pointer, which the callbacks cast back. No constructor runs on it.
    GSource base;
    X11GlobalShortcuts* owner;
    gpointer fd_tag;
  };

  Result<Grab> resolve(const Shortcut& shortcut) const {
    const KeyCode keycode = XKeysymToKeycode(display_, keysym_of(shortcut.key));
    if (keycode == 0) {
      return fail(
          fmt::format("the key {} is not on this keyboard", hotkey::key_name(shortcut.key)));
    }
    unsigned modifiers = 0;
    if (shortcut.modifiers & hotkey::kCtrl) modifiers |= ControlMask;
    if (shortcut.modifiers & hotkey::kShift) modifiers |= ShiftMask;
    if (shortcut.modifiers & hotkey::kAlt) modifiers |= alt_mask_;
    if (shortcut.modifiers & hotkey::kSuper) modifiers |= super_mask_;
    return Grab{keycode, modifiers};
  }

  // CapsLock and NumLock change the event's modifier state, so each grab is made once for every
  // combination of them.
  template <class Fn>
  void for_each_variant(const Grab& grab, Fn fn) const {
    // For Ctrl (4) with NumLock on Mod2 the masks are 4, 6, 20 and 22.
    for (unsigned locks : lock_variants_) fn(grab.modifiers | locks);
  }

  std::string describe(const Shortcut& shortcut, const XErrorEvent& error) const {
    const auto name = hotkey::to_string(shortcut);
    // The server answers BadAccess when another client already grabs the same key and modifiers.
    if (error.error_code == BadAccess) {
      return fmt::format("{} is already taken by another application ({})", name,
                         error_text(display_, error));
    }
    return fmt::format("the X server refused {} ({})", name, error_text(display_, error));
  }

  void attach_event_source() {
    static GSourceFuncs funcs{
        .prepare = [](GSource* source, gint* timeout) -> gboolean {
          *timeout = -1;
          // Xlib may already have moved events from the socket to its queue, for example during
          // the XSync of a trap. The socket then stays quiet, so the queue length is checked as
          // well, or those events would wait for later traffic.
          return XQLength(reinterpret_cast<EventSource*>(source)->owner->display_) > 0;
        },
        .check = [](GSource* source) -> gboolean {
          auto* events = reinterpret_cast<EventSource*>(source);
          return XQLength(events->owner->display_) > 0 ||
                 (g_source_query_unix_fd(source, events->fd_tag) & G_IO_IN) != 0;
        },
        .dispatch = [](GSource* source, GSourceFunc, gpointer) -> gboolean {
          reinterpret_cast<EventSource*>(source)->owner->read_events();
          return G_SOURCE_CONTINUE;
        },
        .finalize = nullptr,
        .closure_callback = nullptr,
        .closure_marshal = nullptr,
    };
    source_ = g_source_new(&funcs, sizeof(EventSource));
    auto* events = reinterpret_cast<EventSource*>(source_);
    events->owner = this;
    events->fd_tag = g_source_add_unix_fd(source_, ConnectionNumber(display_), G_IO_IN);
    g_source_set_name(source_, "larkscrib global shortcuts");
    g_source_attach(source_, g_main_context_default());
  }

  void read_events() {
    // XPending also reads what the socket holds, and XNextEvent is called only when something is
    // queued, so it does not block the main loop. Events of other types are taken off the queue
    // and dropped.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress) on_key_press(event.xkey);
      if (event.type == KeyRelease) on_key_release(event.xkey);
    }
  }

  void on_key_press(const XKeyEvent& key) {
    // A held key repeats as further presses without releases: one press per hold.
    if (held_.contains(key.keycode)) return;
    // Strips the lock bits so that the state compares equal to Grab::modifiers. Ctrl+Shift with
    // NumLock on Mod2 arrives as 4 + 1 + 16 = 21 and becomes 5.
    const unsigned modifiers = key.state & (ControlMask | ShiftMask | alt_mask_ | super_mask_);
    for (const auto& [shortcut, grab] : grabs_) {
      if (grab.keycode == key.keycode && grab.modifiers == modifiers) {
        held_.emplace(key.keycode, shortcut);
        // Passes a copy, since the loop variable refers to a key inside grabs_ and would dangle if
        // the handler removed that entry. Returning at once also keeps the loop off a changed map.
        deliver(Shortcut(shortcut), ShortcutEvent::Pressed);
        return;
      }
    }
  }

  // Matched by key alone: the modifiers may have been let go first.
  void on_key_release(const XKeyEvent& key) {
    const auto held = held_.find(key.keycode);
    if (held == held_.end()) return;
    // Copied and erased before the handler runs, so nothing here depends on the map entry if the
    // handler changes the registrations.
    const Shortcut shortcut = held->second;
    held_.erase(held);
    deliver(shortcut, ShortcutEvent::Released);
  }

  void deliver(const Shortcut& shortcut, ShortcutEvent event) {
    if (auto handler = handler_for(shortcut)) handler(shortcut, event);
  }

  Display* display_;
  Window root_;
  MainLoop& loop_;
  GSource* source_ = nullptr;
  unsigned alt_mask_ = Mod1Mask;
  unsigned super_mask_ = Mod4Mask;
  std::set<unsigned> lock_variants_;
  std::map<Shortcut, Grab> grabs_;
  std::map<KeyCode, Shortcut> held_;  // keys of registered shortcuts that are down
};

}  // namespace

Result<std::unique_ptr<GlobalShortcuts>> open_x11_global_shortcuts(MainLoop& loop) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    return fail(fmt::format("cannot connect to the X display '{}'", name ? name : ""));
  }
  // The new object takes over the connection and closes it in its destructor.
  return std::unique_ptr<GlobalShortcuts>(std::make_unique<X11GlobalShortcuts>(display, loop));
}

}  // namespace larkscrib::platform
