/*
 * Opens, shows and hides the program's windows through the App, using a fixed label as each
 * window's identity. The settings, history and update pages share one routine driven by a small
 * table, while the indicator and onboarding windows have their own options. Sizes and positions
 * are in logical pixels, so monitor sizes are divided by the monitor's scale before anything is
 * placed.
 */
#include "windows/program_windows.h"

#include <spdlog/spdlog.h>

namespace larkscrib {

namespace {

constexpr double kIndicatorWidth = 200;
constexpr double kIndicatorHeight = 38;
constexpr double kIndicatorBottomGap = 80;
constexpr shell::LogicalPoint kIndicatorFallback{400, 700};
constexpr double kOnboardingWidth = 520;
constexpr double kOnboardingHeight = 600;

struct PageWindow {
  const char* label;
  const char* url;
  const char* title;
  double width;
  double height;
};

// The label is the key by which open_page_window finds an existing window, so each page needs its
// own.
constexpr PageWindow kSettings{"settings", "index.html#settings", "LarkScrib Settings", 640, 480};
constexpr PageWindow kHistory{"history", "index.html#history", "LarkScrib History", 500, 600};
constexpr PageWindow kUpdate{"update", "index.html#update", "LarkScrib Update", 500, 520};

// The table's size, title and address apply only when the window is built; an existing one is just
// shown and focused. If showing fails, that error is returned and no focus is attempted.
Result<void> open_page_window(App& app, const PageWindow& page) {
  if (app.has_window(page.label)) {
    auto shown = app.show_window(page.label);
    if (!shown) return shown;
    return app.focus_window(page.label);
  }
  shell::WindowOptions options;
  options.label = page.label;
  options.url = page.url;
  options.title = page.title;
  options.width = page.width;
  options.height = page.height;
  return app.build_window(options);  // an ordinary window: the defaults
}

shell::WindowOptions indicator_options(shell::LogicalPoint position) {
  shell::WindowOptions options;
  options.label = "indicator";
  options.url = "index.html#indicator";
  options.title = "";
  options.width = kIndicatorWidth;
  options.height = kIndicatorHeight;
  options.position = position;
  options.resizable = false;
  options.transparent = true;
  options.decorated = false;
  options.always_on_top = true;
  options.focused = false;
  options.skip_taskbar = true;
  options.shadow = false;
  options.visible = true;
  return options;
}

}  // namespace

Result<void> open_settings_window(App& app) { return open_page_window(app, kSettings); }
Result<void> open_history_window(App& app) { return open_page_window(app, kHistory); }
Result<void> open_update_window(App& app) { return open_page_window(app, kUpdate); }

shell::WindowOptions onboarding_window_options(const std::optional<shell::Monitor>& primary) {
  shell::WindowOptions options;
  options.label = "onboarding";
  options.url = "index.html#onboarding";
  options.title = "Welcome to LarkScrib";
  options.width = kOnboardingWidth;
  options.height = kOnboardingHeight;
  options.resizable = false;
  // Without a monitor or with a scale that is not positive, the position stays unset, which also
  // avoids dividing by zero. A 1920 x 1080 monitor at scale 1.5 is 1280 x 720 logical, giving
  // (380, 60).
  if (primary && primary->scale > 0) {
    options.position =
        shell::LogicalPoint{(primary->width / primary->scale - kOnboardingWidth) * 0.5,
                            (primary->height / primary->scale - kOnboardingHeight) * 0.5};
  }
  return options;
}

shell::LogicalPoint indicator_position(const std::optional<shell::Monitor>& primary) {
  if (!primary) return kIndicatorFallback;
  double width = primary->width / primary->scale;
  double height = primary->height / primary->scale;
  // A 3840 x 2160 monitor at scale 2 is 1920 x 1080 logical, giving (860, 962).
  return {(width - kIndicatorWidth) * 0.5, height - kIndicatorHeight - kIndicatorBottomGap};
}

void show_indicator(App& app) {
  // Reuse leaves the window where it is: the position is worked out only when it is built.
  if (app.has_window("indicator")) {
    spdlog::debug("reusing existing indicator window");
    (void)app.show_window("indicator");
    return;
  }
  spdlog::info("creating new indicator window\u2026");
  auto monitor = app.primary_monitor();
  // A failed monitor query is treated like having no monitor, so the indicator is still built, at
  // the fallback position.
  auto position = indicator_position(monitor ? *monitor : std::nullopt);
  auto built = app.build_window(indicator_options(position));
  if (built) {
    spdlog::info("indicator window created");
  } else {
    spdlog::error("indicator window failed: {}", built.error());
  }
}

// The window is hidden, not closed, so that show_indicator can reuse it; a failure to hide is
// ignored.
void hide_indicator(App& app) {
  if (app.has_window("indicator")) (void)app.hide_window("indicator");
}

}  // namespace larkscrib
