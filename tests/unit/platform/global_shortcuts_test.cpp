/*
 * Checks the bookkeeping of global shortcuts against a fake whose key presses the test plays
 * itself. Each test builds its own fake, registers a handler for one shared shortcut, then
 * presses, releases or unregisters it and reads the outcome from the returned result or from what
 * the handler recorded. The exact error texts are part of what is checked.
 */
#include "platform/global_shortcuts.h"

#include <gtest/gtest.h>

#include "fakes/fake_global_shortcuts.h"
#include "hotkey/shortcut.h"

namespace larkscrib::platform {
namespace {

using hotkey::parse_shortcut;
using hotkey::Shortcut;

// Dereferenced without a check, so the text has to be one that the parser accepts.
const Shortcut kSpace = *parse_shortcut("Ctrl+Shift+Space");

TEST(GlobalShortcutRegistry, OneRegistrationPerShortcut) {
  fakes::FakeGlobalShortcuts shortcuts;
  int first = 0;
  ASSERT_TRUE(shortcuts.register_shortcut(kSpace, [&](auto&, auto) { ++first; }).ok());

  // Order, case and modifier name all differ, yet this parses to the same shortcut and so counts
  // as a duplicate.
  const auto again =
      shortcuts.register_shortcut(*parse_shortcut("shift+control+SPACE"), [](auto&, auto) {});

  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Ctrl+Shift+Space is already registered");
  shortcuts.press(kSpace);
  EXPECT_EQ(first, 1) << "the first handler stays in place";
}

TEST(GlobalShortcutRegistry, UnregisterReleasesOnlyWhatIsRegistered) {
  fakes::FakeGlobalShortcuts shortcuts;
  const auto unknown = shortcuts.unregister_shortcut(kSpace);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Ctrl+Shift+Space is not registered");

  ASSERT_TRUE(shortcuts.register_shortcut(kSpace, [](auto&, auto) {}).ok());
  ASSERT_TRUE(shortcuts.unregister_shortcut(kSpace).ok());
  EXPECT_FALSE(shortcuts.is_registered(kSpace));
  EXPECT_FALSE(shortcuts.press(kSpace));
}

TEST(GlobalShortcutRegistry, RefusedGrabRegistersNothing) {
  fakes::FakeGlobalShortcuts shortcuts;
  shortcuts.hold_elsewhere(kSpace);

  const auto refused = shortcuts.register_shortcut(kSpace, [](auto&, auto) {});

  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Ctrl+Shift+Space is already taken by another application");
  EXPECT_FALSE(shortcuts.is_registered(kSpace));
  // Once the other holder lets go, the same shortcut registers: the refusal left no entry behind
  // that would block it.
  shortcuts.free_shortcut(kSpace);
  EXPECT_TRUE(shortcuts.register_shortcut(kSpace, [](auto&, auto) {}).ok());
}

TEST(GlobalShortcutRegistry, HandlerMayUnregisterItsOwnShortcut) {
  fakes::FakeGlobalShortcuts shortcuts;
  std::vector<ShortcutEvent> events;
  ASSERT_TRUE(shortcuts
                  .register_shortcut(kSpace,
                                     [&](const Shortcut& shortcut, ShortcutEvent event) {
                                       events.push_back(event);
                                       (void)shortcuts.unregister_shortcut(shortcut);
                                     })
                  .ok());

  // The press still counts as handled although its handler unregistered itself; the release then
  // finds no handler, so one event is recorded.
  EXPECT_TRUE(shortcuts.press(kSpace));
  EXPECT_FALSE(shortcuts.release(kSpace));
  EXPECT_EQ(events, std::vector{ShortcutEvent::Pressed});
}

}  // namespace
}  // namespace larkscrib::platform
