/*
 * Assembles hotkeys whose shortcuts run on the app's main loop, and returns them with a handle to
 * the fake behind them.
 */
#include "fakes/fake_hotkeys.h"

namespace larkscrib::fakes {

FakeHotkeys make_fake_hotkeys(App& app, platform::Notifier& notifier, RecordingActions actions,
                              std::function<AppSettings()> settings) {
  auto shortcuts = std::make_unique<FakeGlobalShortcuts>();
  shortcuts->serve_on(app.main_loop());
  // Taken before the pointer is moved away. The move transfers ownership without relocating the
  // object, so the reference holds while `hotkeys` lives.
  FakeGlobalShortcuts& kept = *shortcuts;
  if (!settings) settings = [] { return AppSettings::defaults(); };
  auto hotkeys = std::make_shared<Hotkeys>(HotkeyServices{.shortcuts = std::move(shortcuts),
                                                          .notifier = notifier,
                                                          .runtime = app.runtime(),
                                                          .actions = std::move(actions),
                                                          .settings = std::move(settings)});
  return {kept, std::move(hotkeys)};
}

}  // namespace larkscrib::fakes
