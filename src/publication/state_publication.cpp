#include "publication/state_publication.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>

#include "app/app.h"
#include "platform/main_loop.h"
#include "tray/tray.h"
#include "tray/tray_icons.h"
#include "windows/program_windows.h"

namespace larkscrib {
namespace {

using Kind = RecordingState::Kind;

std::string payload_of(const RecordingState& state) {
  try {
    return state.to_json_text();
  } catch (...) {
    return "";
  }
}

// Every publication draws a number; a step that finishes late applies only while its
// publication is still the latest, so the last publication wins. One program has one tray.
std::atomic<std::uint64_t> latest_publication{0};

// The idle icon needs the theme query, a child process: it runs on the blocking pool, and the
// icon is set from the main thread, in order with later publications' changes.
Task<> set_idle_icon(App& app, std::shared_ptr<platform::TrayIcon> icon, std::uint64_t serial) {
  auto png = co_await app.runtime().spawn_blocking([] { return system_tray_png(); });
  auto image = decode_tray_png(png ? *png : tray_icon_dark);
  app.main_loop().post([icon, image = std::move(image), serial]() mutable {
    if (latest_publication == serial) (void)icon->set_icon(std::move(image));
  });
}

// Windows are the main thread's: the indicator is shown or hidden there, never awaited here.
void indicator_on_main(App& app, bool show) {
  app.main_loop().post([&app, show] { show ? show_indicator(app) : hide_indicator(app); });
}

// Sets the still icon and starts or stops what goes with the state.
void apply_state_icon(App& app, const std::shared_ptr<platform::TrayIcon>& icon,
                      const RecordingState& state, std::uint64_t serial) {
  auto animate = [&](std::span<const std::uint8_t> still, Rgb colour) {
    (void)icon->set_icon(decode_tray_png(still));
    app.runtime().spawn(animate_tray_icon(app, state, colour));  // detached
    if (overlay_enabled(app)) indicator_on_main(app, true);
  };
  switch (state.kind()) {
    case Kind::Idle:
      app.runtime().spawn(set_idle_icon(app, icon, serial));  // detached
      indicator_on_main(app, false);
      return;
    case Kind::Recording:
      animate(tray_icon_recording, kRecordingColour);
      return;
    case Kind::Transcribing:
      animate(tray_icon_transcribing, kTranscribingColour);
      return;
    case Kind::Error:
      (void)icon->set_icon(decode_tray_png(tray_icon_recording));
      indicator_on_main(app, false);
      return;
  }
}

}  // namespace

void update_tray_state(App& app, const RecordingState& state) {
  spdlog::debug("update_tray_state: {}", state.debug_text());
  (void)app.emit("recording-state-changed", payload_of(state));
  auto icon = app.tray().find(kMainTray);
  if (!icon) return;
  const auto serial = ++latest_publication;
  (void)icon->set_menu(build_tray_menu(app, state));
  (void)icon->set_tooltip(tray_tooltip(state));
  apply_state_icon(app, icon, state, serial);
}

}  // namespace larkscrib
