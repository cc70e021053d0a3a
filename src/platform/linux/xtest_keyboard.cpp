/*
 * Sends fake key presses and releases through the XTest extension on a connection of its own. The
 * factory checks that the extension exists before it builds a keyboard; the keyboard remembers
 * which keys it has pressed, so that its destructor can let go of those still down.
 */
#include "platform/linux/xtest_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <set>

namespace larkscrib::platform::linux_impl {
namespace {

KeySym keysym_of(Key key) {
  switch (key) {
    case Key::Shift:
      return XK_Shift_L;
    case Key::Control:
      return XK_Control_L;
    case Key::V:
      return XK_v;
  }
  // NoSymbol has no keycode, so send reports an error for such a key.
  return NoSymbol;
}

class XTestKeyboard final : public Keyboard {
 public:
  explicit XTestKeyboard(Display* display) : display_(display) {}
  ~XTestKeyboard() override {
    // Uses send rather than release, which would erase from the set during the loop. It must come
    // before the connection closes.
    for (Key key : held_) (void)send(key, false);
    XCloseDisplay(display_);
  }

  Result<void> press(Key key) override {
    if (auto sent = send(key, true); !sent) return sent;
    held_.insert(key);
    return {};
  }

  Result<void> release(Key key) override {
    // A failed release leaves the key in held_, so the destructor tries again.
    if (auto sent = send(key, false); !sent) return sent;
    held_.erase(key);
    return {};
  }

 private:
  Result<void> send(Key key, bool down) {
    const KeyCode code = XKeysymToKeycode(display_, keysym_of(key));
    if (code == 0) return fail("the keyboard map has no key for it");
    if (!XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime)) {
      return fail("the X server refused the key event");
    }
    // A round trip, so the event has reached the server before the next step waits.
    XSync(display_, False);
    return {};
  }

  Display* display_;
  std::set<Key> held_;
};

}  // namespace

Result<std::unique_ptr<Keyboard>> XTestKeyboardFactory::create() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail("cannot open the X display");
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    // No keyboard owns the connection yet, so it is closed here.
    XCloseDisplay(display);
    return fail("the X server has no XTest extension");
  }
  return std::unique_ptr<Keyboard>(std::make_unique<XTestKeyboard>(display));
}

}  // namespace larkscrib::platform::linux_impl

namespace larkscrib::platform {
std::unique_ptr<KeyboardFactory> make_keyboard_factory() {
  return std::make_unique<linux_impl::XTestKeyboardFactory>();
}
}  // namespace larkscrib::platform
