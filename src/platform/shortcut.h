#pragma once
// A global shortcut as the desktop registers it: a set of modifiers and one key, and its
// canonical text. Reading the settings' text is src/hotkey's.

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace larkscrib::hotkey {

enum Modifier : std::uint8_t {
  kCtrl = 1 << 0,
  kAlt = 1 << 1,
  kShift = 1 << 2,
  kSuper = 1 << 3,
};

// Keys by physical position on a US layout. Letters, digits and function keys are contiguous so
// that `Key(int(Key::A) + n)` names the n-th one.
enum class Key : std::uint8_t {
  // clang-format off
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  Space, Enter, Tab, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
  Up, Down, Left, Right, Escape, Pause, ScrollLock, PrintScreen,
  Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Backquote,
  Comma, Period, Slash,
  // clang-format on
};

struct Shortcut {
  std::uint8_t modifiers = 0;  // Modifier bits
  Key key = Key::Space;

  auto operator<=>(const Shortcut&) const = default;
};

// The canonical text: modifiers in the order Ctrl, Alt, Shift, Super, then the key's name.
std::string to_string(const Shortcut& shortcut);

// The key's canonical name ("A", "0", "F5", "PageUp", "Comma").
std::string key_name(Key key);

struct KeyName {
  std::string_view text;
  Key key;
};

// Keys named other than by a letter, digit or "F<n>"; the first entry of a key is its canonical
// name, later ones are accepted aliases.
std::span<const KeyName> named_keys();

}  // namespace larkscrib::hotkey
