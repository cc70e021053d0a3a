/*
 * Feeds texts to parse_shortcut and compares what comes back, either the canonical text from
 * to_string or the exact error. One table holds accepted spellings and another refused ones; the
 * other tests compare parsed shortcuts with each other, send generated ones through to_string and
 * back, and try very long input. Error texts are compared whole, so rewording a message means
 * changing its row here.
 */
#include "hotkey/shortcut.h"

#include <gtest/gtest.h>

namespace larkscrib::hotkey {
namespace {

struct Parsed {
  const char* text;
  const char* canonical;
};

TEST(ParseShortcut, ReadsModifiersAndKeysInAnyOrderAndCase) {
  // The canonical order is fixed whatever the input order: "Meta+Shift+9" comes back as
  // "Shift+Super+9". A '+' can also be the key itself, so "Ctrl+Shift++" reads as Ctrl, Shift and
  // the key named Equal.
  const Parsed cases[] = {
      {"Ctrl+Shift+Space", "Ctrl+Shift+Space"},
      {"shift+ctrl+space", "Ctrl+Shift+Space"},
      {"Control+Alt+Delete", "Ctrl+Alt+Delete"},
      {"CMD+a", "Super+A"},
      {"Meta+Shift+9", "Shift+Super+9"},
      {"Alt+F24", "Alt+F24"},
      {"f1", "F1"},
      {"Escape", "Escape"},
      {"esc", "Escape"},
      {"Return", "Enter"},
      {"Ctrl+PageUp", "Ctrl+PageUp"},
      {"Ctrl+pagedown", "Ctrl+PageDown"},
      {"Alt+ArrowLeft", "Alt+Left"},
      {"Ctrl+Up", "Ctrl+Up"},
      {"Tab", "Tab"},
      {"Backspace", "Backspace"},
      {"Insert", "Insert"},
      {"Home", "Home"},
      {"End", "End"},
      {"Pause", "Pause"},
      {"ScrollLock", "ScrollLock"},
      {"PrintScreen", "PrintScreen"},
      {"Ctrl+,", "Ctrl+Comma"},
      {"Ctrl+Shift+/", "Ctrl+Shift+Slash"},
      {"Alt+`", "Alt+Backquote"},
      {"Ctrl+-", "Ctrl+Minus"},
      {"Ctrl+\\", "Ctrl+Backslash"},
      {"Ctrl+Semicolon", "Ctrl+Semicolon"},
      {"Ctrl+Shift+?", "Ctrl+Shift+Slash"},  // captured with Shift: the typed character
      {"Ctrl+Shift+:", "Ctrl+Shift+Semicolon"},
      {"Ctrl+Shift++", "Ctrl+Shift+Equal"},
      {"+", "Equal"},
      {" Ctrl + Shift + K ", "Ctrl+Shift+K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_shortcut(c.text);
    // Must be fatal, because the next line dereferences the result.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(to_string(*parsed), c.canonical);
  }
}

TEST(ParseShortcut, SameKeysGiveEqualShortcuts) {
  EXPECT_EQ(*parse_shortcut("Ctrl+Shift+Space"), *parse_shortcut("SHIFT+control+space"));
  EXPECT_NE(*parse_shortcut("Ctrl+Space"), *parse_shortcut("Ctrl+Shift+Space"));
  // The digit 1 and the function key F1 are different keys, though their names share a character.
  EXPECT_NE(*parse_shortcut("Ctrl+1"), *parse_shortcut("Ctrl+F1"));
}

TEST(ParseShortcut, EveryCanonicalTextParsesBackToItsShortcut) {
  // Walks the enumerators by number, so it relies on Key being contiguous from A to Slash. A key
  // declared outside that range is not visited.
  for (int k = int(Key::A); k <= int(Key::Slash); ++k) {
    const Shortcut shortcut{kCtrl | kSuper, Key(k)};
    const auto again = parse_shortcut(to_string(shortcut));
    ASSERT_TRUE(again.ok()) << to_string(shortcut) << ": " << again.error();
    EXPECT_EQ(*again, shortcut) << to_string(shortcut);
  }
}

struct Refused {
  const char* text;
  const char* error;
};

TEST(ParseShortcut, RefusesWithAReadableReason) {
  const Refused cases[] = {
      {"", "the shortcut is empty"},
      {"   ", "the shortcut is empty"},
      {"Ctrl+", "empty key name in 'Ctrl+'"},
      {"Ctrl++A", "empty key name in 'Ctrl++A'"},
      {"Ctrl+++", "empty key name in 'Ctrl+++'"},
      {"Ctrl+Shift", "no key after the modifier 'Shift'"},
      {"Ctrl+Foo", "unknown key 'Foo'"},
      {"Hyper+A", "unknown modifier 'Hyper'"},
      {"A+B", "'A' is not a modifier; only one key may follow the modifiers"},
      {"Ctrl+Control+A", "modifier 'Control' appears twice"},
      {"Super+Meta+Z", "modifier 'Meta' appears twice"},
      {"F0", "unknown key 'F0'"},
      {"F25", "unknown key 'F25'"},
      {"F01", "unknown key 'F01'"},
      {"Ctrl+Ü", "unknown key 'Ü'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_shortcut(c.text);
    // The streamed text is built only when the assertion fails, that is when a shortcut was
    // parsed, so the dereference has a value to read.
    ASSERT_FALSE(parsed.ok()) << to_string(*parsed);
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(ParseShortcut, ALongRunOfPlusSignsIsRefusedWithoutExhaustingTheStack) {
  // Parity decides the error: an even run leaves an empty part, while an odd run reads as '+' keys
  // joined by '+', the first of which stands where a modifier belongs.
  const std::string even(100'000, '+'), odd(99'999, '+');
  const auto empty_part = parse_shortcut(even);
  ASSERT_FALSE(empty_part.ok());
  EXPECT_EQ(empty_part.error(), "empty key name in '" + even + "'");
  const auto plus_as_modifier = parse_shortcut(odd);
  ASSERT_FALSE(plus_as_modifier.ok());
  EXPECT_EQ(plus_as_modifier.error(),
            "'+' is not a modifier; only one key may follow the modifiers");
}

}  // namespace
}  // namespace larkscrib::hotkey
