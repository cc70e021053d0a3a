/*
 * Reads a shortcut text into a set of modifier bits and one key. The text is split at "+", the
 * last part is looked up as the key and the parts before it as modifiers. When a lookup fails, the
 * other kind is tried as well, so that the error can tell a misplaced name from an unknown one.
 * The parts are views into the caller's text, which must stay alive during the call.
 */
#include "hotkey/shortcut.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace larkscrib::hotkey {
namespace {

struct ModifierName {
  std::string_view text;
  Modifier modifier;
};

constexpr std::array kModifierNames{
    ModifierName{"Ctrl", kCtrl},     ModifierName{"Control", kCtrl}, ModifierName{"Alt", kAlt},
    ModifierName{"Shift", kShift},   ModifierName{"Super", kSuper},  ModifierName{"Cmd", kSuper},
    ModifierName{"Command", kSuper}, ModifierName{"Meta", kSuper},
};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim_spaces(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Relies on the letters, the digits and F1 to F24 each having consecutive values in Key.
Key offset(Key first, int n) { return Key(int(first) + n); }

// "F1".."F24" -> 1..24, anything else -> none.
std::optional<int> function_key_number(std::string_view name) {
  if (name.size() < 2 || name.size() > 3 || (name[0] != 'F' && name[0] != 'f')) return {};
  int number = 0;
  for (char c : name.substr(1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
    number = number * 10 + (c - '0');
  }
  // The leading-zero test keeps out "F01"; "F24" builds up 2, then 24, and passes, while "F25"
  // does not.
  if (name[1] == '0' || number < 1 || number > 24) return {};
  return number;
}

std::optional<Key> find_key(std::string_view name) {
  // "b" gives 'B' - 'A' = 1, one past Key::A. Other single characters fall through to the named
  // keys.
  if (name.size() == 1) {
    const auto c = static_cast<unsigned char>(name[0]);
    if (std::isalpha(c)) return offset(Key::A, std::toupper(c) - 'A');
    if (std::isdigit(c)) return offset(Key::Digit0, c - '0');
  }
  if (auto number = function_key_number(name)) return offset(Key::F1, *number - 1);
  for (const auto& entry : named_keys()) {
    if (equals_ignoring_case(entry.text, name)) return entry.key;
  }
  return {};
}

std::optional<Modifier> find_modifier(std::string_view name) {
  for (const auto& entry : kModifierNames) {
    if (equals_ignoring_case(entry.text, name)) return entry.modifier;
  }
  return {};
}

// Splits at every "+"; a "+" at the very end is the key itself ("Ctrl+Shift++"). Trailing "++"
// pairs are peeled off in a loop, so a text of many "+" costs no stack.
std::vector<std::string_view> split_on_plus(std::string_view text) {
  std::size_t plus_keys = 0;
  // "Ctrl+Shift++" loses its last two characters and counts one plus key, leaving "Ctrl+Shift" to
  // split. A lone "+" is excluded because it is already a key.
  for (text = trim_spaces(text); text != "+" && text.ends_with("++"); ++plus_keys) {
    text = trim_spaces(text.substr(0, text.size() - 2));
  }
  std::vector<std::string_view> parts;
  if (text == "+") {
    parts.push_back(text);
  } else {
    std::size_t start = 0;
    // Empty parts are kept, as the middle one of "Ctrl++A", so that parse_shortcut can reject
    // them.
    for (std::size_t plus; (plus = text.find('+', start)) != std::string_view::npos;
         start = plus + 1) {
      parts.push_back(trim_spaces(text.substr(start, plus - start)));
    }
    parts.push_back(trim_spaces(text.substr(start)));
  }
  parts.insert(parts.end(), plus_keys, std::string_view("+"));
  return parts;
}

Result<std::uint8_t> parse_modifiers(const std::vector<std::string_view>& names) {
  std::uint8_t modifiers = 0;
  for (auto name : names) {
    const auto modifier = find_modifier(name);
    if (!modifier) {
      if (find_key(name))
        return fail(
            fmt::format("'{}' is not a modifier; only one key may follow the modifiers", name));
      return fail(fmt::format("unknown modifier '{}'", name));
    }
    // Compares bits, not names, so the aliases in "Ctrl+Control+A" count as a repeat.
    if (modifiers & *modifier) return fail(fmt::format("modifier '{}' appears twice", name));
    modifiers |= *modifier;
  }
  return modifiers;
}

}  // namespace

Result<Shortcut> parse_shortcut(std::string_view text) {
  // Tested first to give blank text its own message; split_on_plus would return one empty part for
  // it.
  if (trim_spaces(text).empty()) return fail("the shortcut is empty");
  auto parts = split_on_plus(text);
  if (std::ranges::any_of(parts, &std::string_view::empty)) {
    return fail(fmt::format("empty key name in '{}'", text));
  }
  const auto key_text = parts.back();
  parts.pop_back();
  const auto key = find_key(key_text);
  if (!key) {
    if (find_modifier(key_text))
      return fail(fmt::format("no key after the modifier '{}'", key_text));
    return fail(fmt::format("unknown key '{}'", key_text));
  }
  auto modifiers = parse_modifiers(parts);
  if (!modifiers) return fail(modifiers.error());
  return Shortcut{*modifiers, *key};
}

}  // namespace larkscrib::hotkey
