#pragma once
// Simulated key presses sent to whichever window has the keyboard focus.

#include <memory>

#include "common/result.h"

namespace larkscrib::platform {

enum class Key { Shift, Control, V };

class Keyboard {
 public:
  // Discarding a keyboard releases every key it pressed and has not released.
  virtual ~Keyboard() = default;

  virtual Result<void> press(Key key) = 0;
  virtual Result<void> release(Key key) = 0;
  Result<void> click(Key key) {
    if (auto pressed = press(key); !pressed) return pressed;
    return release(key);
  }
};

class KeyboardFactory {
 public:
  virtual ~KeyboardFactory() = default;
  // A simulator with default settings; fails with the system's text.
  virtual Result<std::unique_ptr<Keyboard>> create() = 0;
};

// Simulated keys of the desktop (XTest on Linux).
std::unique_ptr<KeyboardFactory> make_keyboard_factory();

}  // namespace larkscrib::platform
