#pragma once
// Helpers for tests that drive the headless X server: key events through xdotool, a second X
// client, and a GLib main loop pumped on the test thread.

#include <X11/Xlib.h>
#include <glib.h>

#include <chrono>
#include <functional>
#include <string>

namespace larkscrib::testing {

// Runs `xdotool <args>` and reports whether it succeeded.
bool xdotool(const std::string& args);

// Iterates the default main context until `done` holds or `timeout` passes; the final `done`.
// The time-out only guards against a hang, far beyond any loaded machine's time.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The key of a shortcut that a test registers for itself and presses after the keys under
// test: the X server delivers one client's key events in the order they happened, so once the
// press of this key has been handled, so has every key before it.
inline constexpr const char* kLastKeyShortcut = "Ctrl+Shift+F11";
inline constexpr const char* kLastKeyXdotool = "ctrl+shift+F11";

// Another X client: its own connection, which can grab keys before the program does.
class OtherClient {
 public:
  OtherClient();
  ~OtherClient();
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  // Grabs `keysym` with `modifiers` on the root window and waits for the server's answer;
  // false when the server refused it.
  bool grab(unsigned long keysym, unsigned modifiers);
  void ungrab(unsigned long keysym, unsigned modifiers);

 private:
  Display* display_;
};

// Turns CapsLock or NumLock on for one scope (the lock key is pressed again on exit).
class LockKeyOn {
 public:
  explicit LockKeyOn(std::string key);
  ~LockKeyOn();
  LockKeyOn(const LockKeyOn&) = delete;
  LockKeyOn& operator=(const LockKeyOn&) = delete;

  // The keyboard's locked modifier bits (LockMask for CapsLock, usually Mod2Mask for NumLock).
  static unsigned locked_modifiers();

 private:
  std::string key_;
};

}  // namespace larkscrib::testing
