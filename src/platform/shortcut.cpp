/*
 * Gives each key and shortcut its canonical text. Letters, digits and function keys are computed
 * from their position in the enum, while the remaining keys are looked up in one table, which is
 * also handed out with its aliases. The order of the enum and of the table entries therefore
 * decides the names.
 */
#include "platform/shortcut.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace larkscrib::hotkey {
namespace {

// Punctuation is also named by the characters it gives with and without Shift on a US layout,
// since a captured shortcut names such keys by the character typed ("Ctrl+Shift+?").
constexpr std::array kNamedKeys{
    KeyName{"Space", Key::Space},
    KeyName{"Enter", Key::Enter},
    KeyName{"Return", Key::Enter},
    KeyName{"Tab", Key::Tab},
    KeyName{"Backspace", Key::Backspace},
    KeyName{"Delete", Key::Delete},
    KeyName{"Del", Key::Delete},
    KeyName{"Insert", Key::Insert},
    KeyName{"Ins", Key::Insert},
    KeyName{"Home", Key::Home},
    KeyName{"End", Key::End},
    KeyName{"PageUp", Key::PageUp},
    KeyName{"PageDown", Key::PageDown},
    KeyName{"Up", Key::Up},
    KeyName{"ArrowUp", Key::Up},
    KeyName{"Down", Key::Down},
    KeyName{"ArrowDown", Key::Down},
    KeyName{"Left", Key::Left},
    KeyName{"ArrowLeft", Key::Left},
    KeyName{"Right", Key::Right},
    KeyName{"ArrowRight", Key::Right},
    KeyName{"Escape", Key::Escape},
    KeyName{"Esc", Key::Escape},
    KeyName{"Pause", Key::Pause},
    KeyName{"ScrollLock", Key::ScrollLock},
    KeyName{"PrintScreen", Key::PrintScreen},
    KeyName{"Print", Key::PrintScreen},
    KeyName{"Minus", Key::Minus},
    KeyName{"-", Key::Minus},
    KeyName{"_", Key::Minus},
    KeyName{"Equal", Key::Equal},
    KeyName{"=", Key::Equal},
    KeyName{"+", Key::Equal},
    KeyName{"BracketLeft", Key::BracketLeft},
    KeyName{"[", Key::BracketLeft},
    KeyName{"{", Key::BracketLeft},
    KeyName{"BracketRight", Key::BracketRight},
    KeyName{"]", Key::BracketRight},
    KeyName{"}", Key::BracketRight},
    KeyName{"Backslash", Key::Backslash},
    KeyName{"\\", Key::Backslash},
    KeyName{"|", Key::Backslash},
    KeyName{"Semicolon", Key::Semicolon},
    KeyName{";", Key::Semicolon},
    KeyName{":", Key::Semicolon},
    KeyName{"Quote", Key::Quote},
    KeyName{"'", Key::Quote},
    KeyName{"\"", Key::Quote},
    KeyName{"Backquote", Key::Backquote},
    KeyName{"`", Key::Backquote},
    KeyName{"~", Key::Backquote},
    KeyName{"Comma", Key::Comma},
    KeyName{",", Key::Comma},
    KeyName{"<", Key::Comma},
    KeyName{"Period", Key::Period},
    KeyName{".", Key::Period},
    KeyName{">", Key::Period},
    KeyName{"Slash", Key::Slash},
    KeyName{"/", Key::Slash},
    KeyName{"?", Key::Slash},
};

}  // namespace

// The view covers a constant array with static lifetime, so callers may keep it.
std::span<const KeyName> named_keys() { return kNamedKeys; }

std::string key_name(Key key) {
  const int k = int(key);
  // The tests run upwards through the enum, each relying on the earlier ones having failed. Digit7
  // is 33 and Digit0 is 26, so it gives "7"; F5 is 40 and F1 is 36, so it gives "F5".
  if (k <= int(Key::Z)) return std::string(1, char('A' + k));
  if (k <= int(Key::Digit9)) return std::string(1, char('0' + k - int(Key::Digit0)));
  if (k <= int(Key::F24)) return fmt::format("F{}", k - int(Key::F1) + 1);
  // The first match wins, so Key::Equal gives "Equal", not "=" or "+". The result is dereferenced
  // unchecked: a key added after F24 needs a table entry.
  const auto named = std::ranges::find(kNamedKeys, key, &KeyName::key);
  return std::string(named->text);
}

std::string to_string(const Shortcut& shortcut) {
  std::string text;
  // This list fixes the order of the modifiers, whichever way the bits were set: modifiers 5
  // (kCtrl and kShift) with Key::Slash gives "Ctrl+Shift+Slash", and 0 gives the bare key name.
  for (auto [bit, name] : {std::pair{kCtrl, "Ctrl+"}, std::pair{kAlt, "Alt+"},
                           std::pair{kShift, "Shift+"}, std::pair{kSuper, "Super+"}}) {
    if (shortcut.modifiers & bit) text += name;
  }
  return text + key_name(shortcut.key);
}

}  // namespace larkscrib::hotkey
