/*
 * Checks the windows the program opens: three page windows, the indicator overlay and the
 * onboarding window. FakeApp keeps what was built under its label and counts builds, so a test can
 * tell a reused window from a second one. Page windows and the indicator are both built once and
 * shown again later, but they differ in two ways: opening a page focuses it and returns a build
 * failure, while the indicator takes no focus and only logs the failure.
 */
#include "windows/program_windows.h"

#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "fakes/log_capture.h"

namespace larkscrib {
namespace {

using fakes::FakeApp;
using fakes::LogCapture;
using shell::Monitor;

TEST(PageWindows, OpenBuildsOnceThenShowsAndFocuses) {
  struct Case {
    Result<void> (*open)(App&);
    const char* label;
    const char* url;
    const char* title;
    double width, height;
  };
  const Case cases[] = {
      {open_settings_window, "settings", "index.html#settings", "LarkScrib Settings", 640, 480},
      {open_history_window, "history", "index.html#history", "LarkScrib History", 500, 600},
      {open_update_window, "update", "index.html#update", "LarkScrib Update", 500, 520},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new app for each case, so the build count below covers this label alone.
    FakeApp app;
    ASSERT_TRUE(c.open(app));
    auto built = app.windows().at(c.label);
    EXPECT_EQ(built.options.url, c.url);
    EXPECT_EQ(built.options.title, c.title);
    EXPECT_EQ(built.options.width, c.width);
    EXPECT_EQ(built.options.height, c.height);
    // No position is asked for, unlike the indicator, which is always given one.
    EXPECT_FALSE(built.options.position);
    EXPECT_TRUE(built.options.resizable && built.options.decorated && built.options.focused &&
                built.options.visible && built.options.shadow);
    EXPECT_FALSE(built.options.transparent || built.options.always_on_top ||
                 built.options.skip_taskbar);

    // Hiding first makes the second open do visible work: it must show the same window again, with
    // still one build and one focus call over both opens.
    ASSERT_TRUE(app.hide_window(c.label));
    ASSERT_TRUE(c.open(app));
    EXPECT_EQ(app.windows_built(), 1);
    EXPECT_TRUE(app.windows().at(c.label).visible);
    EXPECT_EQ(app.windows().at(c.label).focus_count, 1);
  }
}

TEST(PageWindows, BuildFailureIsReturned) {
  FakeApp app;
  app.fail_window_builds("display gone");
  auto opened = open_history_window(app);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "display gone");
}

TEST(Indicator, PlacedCentredAboveTheBottomOfThePrimaryMonitor) {
  struct Case {
    std::optional<Monitor> monitor;
    double x, y;
  };
  // Sizes are divided by the scale first, then x = (width - 200) / 2 and y = height - 118. For
  // 1920x1080 that gives 860 and 962, and 3840x2160 at scale 2 comes to the same. The window is 38
  // high, so 80 stay free beneath it. Without a monitor the fixed point 400, 700 is used.
  const Case cases[] = {
      {Monitor{1920, 1080, 1.0}, 860, 962},
      {Monitor{3840, 2160, 2.0}, 860, 962},
      {Monitor{2560, 1440, 1.5}, (2560 / 1.5 - 200) * 0.5, 1440 / 1.5 - 118},
      {std::nullopt, 400, 700},
  };
  for (const auto& c : cases) {
    auto at = indicator_position(c.monitor);
    EXPECT_DOUBLE_EQ(at.x, c.x);
    EXPECT_DOUBLE_EQ(at.y, c.y);
  }
}

TEST(Indicator, CreatedOnceAsAFocuslessOverlayThenReused) {
  LogCapture log;
  FakeApp app;
  app.set_primary_monitor(std::optional<Monitor>(Monitor{1920, 1080, 1.0}));
  show_indicator(app);
  auto indicator = app.windows().at("indicator").options;
  EXPECT_EQ(indicator.url, "index.html#indicator");
  EXPECT_EQ(indicator.title, "");
  EXPECT_EQ(indicator.width, 200);
  EXPECT_EQ(indicator.height, 38);
  ASSERT_TRUE(indicator.position);
  EXPECT_EQ(indicator.position->x, 860);
  EXPECT_EQ(indicator.position->y, 962);
  // Joined with ||, so a single one of these being set fails the check.
  EXPECT_FALSE(indicator.resizable || indicator.decorated || indicator.focused || indicator.shadow);
  EXPECT_TRUE(indicator.transparent && indicator.always_on_top && indicator.skip_taskbar &&
              indicator.visible);

  hide_indicator(app);
  EXPECT_FALSE(app.windows().at("indicator").visible);
  show_indicator(app);
  EXPECT_TRUE(app.windows().at("indicator").visible);
  // Showing it again must not move the focus, in contrast to the page windows.
  EXPECT_EQ(app.windows().at("indicator").focus_count, 0);
  EXPECT_EQ(app.windows_built(), 1);
  // The whole log is compared, so hiding must write nothing and the second show only the debug
  // line.
  EXPECT_EQ(log.text(),
            "info creating new indicator window\u2026\n"
            "info indicator window created\n"
            "debug reusing existing indicator window\n");
}

TEST(Indicator, MonitorErrorFallsBackAndBuildFailureIsLoggedAndRetried) {
  LogCapture log;
  FakeApp app;
  // The monitor error does not stop the build and does not appear in the log expected below; only
  // the build failure does.
  app.set_primary_monitor(fail("no screen"));
  app.fail_window_builds("X error");
  show_indicator(app);
  EXPECT_FALSE(app.has_window("indicator"));
  EXPECT_EQ(log.text(),
            "info creating new indicator window\u2026\n"
            "error indicator window failed: X error\n");

  // Builds work again but the monitor error stays, so this show must try a new build and place it
  // at the fallback point.
  app.fail_window_builds(std::nullopt);
  show_indicator(app);
  auto position = app.windows().at("indicator").options.position;
  ASSERT_TRUE(position);
  EXPECT_EQ(position->x, 400);
  EXPECT_EQ(position->y, 700);
}

TEST(Indicator, HidingBeforeItExistsDoesNothing) {
  LogCapture log;
  FakeApp app;
  // Hiding must neither create the window nor log that it is absent.
  hide_indicator(app);
  EXPECT_TRUE(app.windows().empty());
  EXPECT_EQ(log.text(), "");
}

TEST(OnboardingWindow, CentredOnTheMonitorInLogicalPixelsOrLeftToTheWindowManager) {
  // 2880x1800 at scale 2 is 1440x900 in logical pixels, so a 520x600 window lands at 460, 150.
  // Dividing after centring would give a wrong place on scaled screens.
  auto scaled = onboarding_window_options(shell::Monitor{2880, 1800, 2.0});
  ASSERT_TRUE(scaled.position.has_value());
  EXPECT_EQ(scaled.position->x, (1440 - 520) / 2);
  EXPECT_EQ(scaled.position->y, (900 - 600) / 2);
  EXPECT_FALSE(onboarding_window_options(std::nullopt).position.has_value());
}

}  // namespace
}  // namespace larkscrib
