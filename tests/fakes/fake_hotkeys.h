#pragma once
// The program's hotkeys over in-memory shortcuts, served on the app's main loop as the
// desktop's are: tests press keys and refuse grabs through `shortcuts`.

#include <functional>
#include <memory>

#include "app/app.h"
#include "fakes/fake_global_shortcuts.h"
#include "hotkey/hotkey.h"
#include "platform/notifier.h"

namespace larkscrib::fakes {

struct FakeHotkeys {
  FakeGlobalShortcuts& shortcuts;  // owned by `hotkeys`
  std::shared_ptr<Hotkeys> hotkeys;
};

// Failed registrations are told to `notifier`; `settings` answers the settings in force (the
// defaults when none).
FakeHotkeys make_fake_hotkeys(App& app, platform::Notifier& notifier, RecordingActions actions,
                              std::function<AppSettings()> settings = {});

}  // namespace larkscrib::fakes
