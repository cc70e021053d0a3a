#pragma once
// Simulated keys through SendInput, by virtual-key code.

#include <windows.h>

#include <functional>
#include <memory>
#include <span>

#include "platform/keyboard.h"

namespace larkscrib::platform::win32 {

// Shift 0x10, Control 0x11, V 0x56.
WORD virtual_key(Key key);

// Sends the events and returns how many the system accepted (SendInput's signature).
using InputSender = std::function<UINT(std::span<INPUT>)>;

// A factory whose keyboards send through `sender`; the default sends to the desktop.
std::unique_ptr<KeyboardFactory> make_send_input_keyboard_factory(InputSender sender = {});

}  // namespace larkscrib::platform::win32
