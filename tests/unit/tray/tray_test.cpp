/*
 * Drives the tray against a fake app that records what it is asked to do: menus, tooltips, icons,
 * windows and events. State changes go in through update_tray_state, and the tests read back the
 * order and the final look. Work runs in three places, the runtime thread, the main loop and a
 * blocking pool, so the tests wait for the right one before they look. The animation goes on while
 * the shared state matches the one it was started for; many tests rely on this to stop it or keep
 * it going.
 */
#include "tray/tray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>

#include "fakes/block_on.h"
#include "fakes/fake_app.h"
#include "fakes/fake_recording_flows.h"
#include "fakes/log_capture.h"
#include "fakes/recording_state.h"
#include "fakes/temp_folder.h"
#include "platform/main_loop.h"
#include "publication/state_publication.h"
#include "settings/settings_store.h"
#include "state/app_state.h"
#include "tray/tray_icons.h"

namespace larkscrib {
namespace {

using fakes::FakeApp;
using platform::TrayIconEvent;
using platform::TrayMenu;
using platform::TrayMenuItem;

// The shared state that the tray reads, registered in the app.
struct Inputs {
  // A reference only: the app's registration keeps the state alive, so an Inputs must not be used
  // after its app is gone.
  AppState& state;

  // As the flows publish: on the runtime thread, so that no animation tick falls between the
  // state's change and the tray's.
  void publish(App& app, RecordingState next) {
    // The coroutine gets what it needs as parameters, which live in its own frame. The referenced
    // app and state outlast it because block_on waits for its end.
    auto publishing = [](App& app, AppState& state, RecordingState next) -> Task<> {
      // The session moves first. Told the other way round, an animation that the tray starts could
      // find the old state and end.
      fakes::drive_to(*state.session(), next);
      update_tray_state(app, next);
      co_return;
    };
    EXPECT_TRUE(fakes::block_on(app.runtime(), publishing(app, state, std::move(next))));
  }
};

std::shared_ptr<Inputs> register_inputs(FakeApp& app) {
  auto state = std::make_shared<AppState>();
  app.manage(state);
  return std::make_shared<Inputs>(Inputs{*state});
}

// The test's own data folder, its settings store holding the overlay flag.
std::filesystem::path settings_with_overlay(const testing::TempFolder& folder, bool overlay) {
  // A separate app writes the settings and is gone before the test opens its own on the same
  // folder, so the flag is read from the file and not from a shared store.
  FakeApp writer(folder.path());
  auto settings = AppSettings::defaults();
  settings.show_recording_overlay = overlay;
  EXPECT_TRUE(save_settings(writer.stores(), settings));
  return folder.path();
}

// Waits until the main loop has run what was queued so far (the indicator's show or hide).
void settle(FakeApp& app) {
  // The empty task is queued behind the earlier ones, so its end means theirs. Work on the
  // blocking pool, such as the theme query, is not covered.
  EXPECT_TRUE(fakes::block_on(app.runtime(), platform::run_on_main(app.main_loop(), [] {})));
}

bool is_idle_icon(const platform::TrayImage& icon) {
  // The colour scheme of the machine running the test decides between the two, so either is
  // accepted.
  return icon == decode_tray_png(tray_icon_light) || icon == decode_tray_png(tray_icon_dark);
}

TrayMenuItem item(std::string id, std::string text, bool enabled = true) {
  return TrayMenuItem::item(std::move(id), std::move(text), enabled);
}

TrayMenu menu_with(std::vector<TrayMenuItem> head, TrayMenuItem update) {
  auto sep = TrayMenuItem::divider();
  // Each menu is the state's own items followed by this fixed tail; just the update entry in it
  // varies.
  head.insert(head.end(), {sep, update, sep, item("history", "History"),
                           item("settings", "Settings"), sep, item("quit", "Quit")});
  return head;
}

TEST(TrayMenu, ItemsForEachStateWithAndWithoutAPendingUpdate) {
  // The version is stored without a "v"; the menu text adds it. A pending update changes the
  // item's id as well as its text, which leads a click to another handler.
  const std::vector<std::pair<std::optional<std::string>, TrayMenuItem>> updates{
      {std::nullopt, item("check_update", "Check for Updates")},
      {"1.4.0-beta.2", item("install_update", "Update to v1.4.0-beta.2")},
  };
  struct Case {
    RecordingState state;
    std::vector<TrayMenuItem> head;
  };
  const Case cases[] = {
      {RecordingState::idle(), {item("status", "Ready", false), item("toggle", "Start Recording")}},
      {RecordingState::recording(),
       {item("status", "🔴 Recording...", false), item("toggle", "Stop Recording"),
        item("cancel", "Cancel Recording")}},
      {RecordingState::transcribing(),
       {item("status", "⏳ Transcribing...", false), item("toggle", "Please wait...", false)}},
      {RecordingState::error("microphone vanished"),
       {item("status", "⚠️ Error", false), item("toggle", "Start Recording")}},
  };
  for (const auto& [version, update] : updates) {
    // One app for each version, since a pending version once set stays in the shared state.
    FakeApp app;
    auto inputs = register_inputs(app);
    if (version) inputs->state.set_pending_update_version(*version);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.state.debug_text() + " " + version.value_or("no update"));
      EXPECT_EQ(build_tray_menu(app, c.state), menu_with(c.head, update));
    }
  }
}

TEST(TrayMenu, WithoutRegisteredInputsOffersTheUpdateCheck) {
  FakeApp app;
  EXPECT_EQ(pending_update_version(app), std::nullopt);
  // Index 3 is the update entry: status, toggle and a divider come before it. With no shared state
  // registered the menu falls back to the plain check.
  EXPECT_EQ(build_tray_menu(app, RecordingState::idle())[3],
            item("check_update", "Check for Updates"));
}

TEST(CreateTray, BuildsTheIdleIconWithoutATooltip) {
  FakeApp app;
  register_inputs(app);
  ASSERT_TRUE(create_tray(app));
  auto built = app.fake_tray().record(kMainTray).options;
  EXPECT_EQ(built.title, "LarkScrib");
  EXPECT_EQ(built.menu, build_tray_menu(app, RecordingState::idle()));
  EXPECT_FALSE(built.tooltip);
  EXPECT_TRUE(built.icon_as_template);
  EXPECT_FALSE(built.menu_on_left_click);
  EXPECT_TRUE(is_idle_icon(built.icon));

  // A refused build is passed on as the error with its text unchanged; it does not end the
  // program.
  FakeApp refused;
  refused.fake_tray().fail_builds("no notification area");
  auto created = create_tray(refused);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "no notification area");
}

TEST(UpdateTrayState, BeforeTheTrayExistsOnlyTheEventIsEmitted) {
  FakeApp app;
  register_inputs(app)->publish(app, RecordingState::recording());
  // With no tray icon there is no menu, tooltip or icon call, and no indicator either, although
  // Recording would otherwise show it.
  EXPECT_EQ(app.journal(), std::vector<std::string>{"emit recording-state-changed"});
  // The payload is a string holding the state's JSON text.
  EXPECT_EQ(app.events()[0].payload, nlohmann::json("\"recording\""));
  EXPECT_FALSE(app.has_window("indicator"));
}

TEST(UpdateTrayState, PublishesEventThenMenuTooltipIconAndIndicatorInOrder) {
  FakeApp app;
  register_inputs(app);
  ASSERT_TRUE(create_tray(app));
  // The shared state stays Idle, so the animation ends at its first tick without drawing.
  update_tray_state(app, RecordingState::recording());
  // Lets the indicator's build reach the journal before the next publication starts. Without this
  // wait the second event could be recorded ahead of it.
  settle(app);
  update_tray_state(app, RecordingState::error("x"));
  settle(app);
  // The event comes first each time and the indicator last, since its part runs on the main loop.
  // The error hides the window instead of destroying it.
  EXPECT_EQ(app.journal(),
            (std::vector<std::string>{"emit recording-state-changed", "menu main-tray",
                                      "tooltip main-tray", "icon main-tray", "build indicator",
                                      "emit recording-state-changed", "menu main-tray",
                                      "tooltip main-tray", "icon main-tray", "hide indicator"}));
  EXPECT_EQ(app.events()[1].payload, nlohmann::json(R"({"error":"x"})"));
}

TEST(UpdateTrayState, TooltipIconAndIndicatorByState) {
  const auto red = decode_tray_png(tray_icon_recording);
  const auto amber = decode_tray_png(tray_icon_transcribing);
  struct Case {
    RecordingState state;
    std::optional<bool> stored_overlay;  // none: the settings store cannot be opened
    const char* tooltip;
    std::optional<platform::TrayImage> icon;  // none: an idle icon
    bool indicator_visible;
  };
  // A settings store that cannot be opened counts as overlay on. Transcribing keeps the indicator
  // up, error and idle take it down, and error uses the recording icon.
  const Case cases[] = {
      {RecordingState::recording(), true, "LarkScrib — Recording...", red, true},
      {RecordingState::recording(), false, "LarkScrib — Recording...", red, false},
      {RecordingState::recording(), std::nullopt, "LarkScrib — Recording...", red, true},
      {RecordingState::transcribing(), true, "LarkScrib — Transcribing...", amber, true},
      {RecordingState::error("boom"), true, "LarkScrib — Error", red, false},
      {RecordingState::idle(), true, "LarkScrib — Ready", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.debug_text());
    testing::TempFolder data;
    // The folder is declared before the app, so it outlives it. With no stored flag the app gets
    // no folder, which is what makes its settings store fail to open.
    FakeApp app(c.stored_overlay ? std::optional(settings_with_overlay(data, *c.stored_overlay))
                                 : std::nullopt);
    register_inputs(app);
    ASSERT_TRUE(create_tray(app));
    // A shown indicator must be hidden again by a later state. The shared state stays Idle, so
    // the animation ends at its first tick without drawing over the still icon.
    update_tray_state(app, RecordingState::recording());
    // Follows the first publication without a wait, so the two may overlap on the main loop; the
    // later one must decide the outcome.
    update_tray_state(app, c.state);
    settle(app);
    EXPECT_EQ(app.fake_tray().tooltip(kMainTray), c.tooltip);
    if (c.icon) {
      EXPECT_EQ(app.fake_tray().icon(kMainTray), *c.icon);
    } else {
      // The theme query runs on the blocking pool; its icon follows.
      EXPECT_TRUE(fakes::wait_until([&] { return is_idle_icon(app.fake_tray().icon(kMainTray)); }));
    }
    auto windows = app.windows();
    // A hidden window stays in the list, so being present is not enough.
    bool visible = windows.contains("indicator") && windows.at("indicator").visible;
    EXPECT_EQ(visible, c.indicator_visible);
  }
}

Task<> publish_from_task(App& app, RecordingState state, std::atomic<int>& returned) {
  update_tray_state(app, state);
  // Reached when update_tray_state has returned, so the count shows that the call did not block.
  // The state is taken by value because the task runs on after the spawning statement; the counter
  // must outlive the task.
  ++returned;
  co_return;
}

TEST(UpdateTrayState, NeverWaitsForTheMainLoopAndLaterPublicationsWin) {
  testing::TempFolder data;
  FakeApp app(settings_with_overlay(data, true));
  auto inputs = register_inputs(app);
  ASSERT_TRUE(create_tray(app));
  std::promise<void> release;
  // Holds the main loop until the promise is fulfilled. If an assertion ends the test early, the
  // promise is destroyed before the app, which also makes the future ready and frees the loop.
  app.main_loop().post([gate = release.get_future().share()] { gate.wait(); });

  // Idle needs the theme query, Recording the indicator: neither waits for the busy main loop.
  std::atomic<int> returned{0};
  // The shared state is Recording from here on, so the animation started below does not end at its
  // first tick.
  ASSERT_TRUE(
      fakes::put_recording_state(app.runtime(), inputs->state, RecordingState::recording()));
  app.runtime().spawn(publish_from_task(app, RecordingState::idle(), returned));
  // Reached with the main loop still held, so the publication cannot have waited for it. Waiting
  // for each task also fixes the order of the two.
  ASSERT_TRUE(fakes::wait_until([&] { return returned == 1; }));
  app.runtime().spawn(publish_from_task(app, RecordingState::recording(), returned));
  ASSERT_TRUE(fakes::wait_until([&] { return returned == 2; }));
  // The indicator's build is still queued behind the gate.
  EXPECT_FALSE(app.windows().contains("indicator"));  // the record: asking the shell would wait

  release.set_value();
  settle(app);
  EXPECT_TRUE(app.windows().at("indicator").visible);
  // The idle icon of the earlier publication, however late its query ends, never replaces the
  // recording icon. With the animation stopped, every task of both publications ends; then the
  // main loop runs what they left there.
  ASSERT_TRUE(fakes::put_recording_state(app.runtime(), inputs->state, RecordingState::idle()));
  ASSERT_TRUE(fakes::wait_until([&] { return app.runtime().idle(); }));
  settle(app);
  auto icons = app.fake_tray().record(kMainTray).icons;
  // The record includes the icon from create_tray. A second idle icon would mean that the late
  // theme query had overwritten a newer state.
  EXPECT_EQ(std::count_if(icons.begin(), icons.end(), is_idle_icon), 1) << "only the built one";
}

// Waits until the icon has been set `count` times in all.
bool wait_for_icons(FakeApp& app, std::size_t count) {
  // At least, not exactly: an animation may add more icons between two looks. The count includes
  // the icon the tray was built with.
  return fakes::wait_until([&] { return app.fake_tray().record(kMainTray).icons.size() >= count; });
}

TEST(Animation, RedrawsWhileTheStateLastsAndEndsWhenItChanges) {
  FakeApp app;
  auto inputs = register_inputs(app);
  ASSERT_TRUE(create_tray(app));
  inputs->publish(app, RecordingState::recording());
  const auto still = app.fake_tray().record(kMainTray).icons.size();
  ASSERT_TRUE(wait_for_icons(app, still + 3));
  // A copy, so `frame` stays valid while the animation adds to the record.
  auto frames = app.fake_tray().record(kMainTray).icons;
  const auto& frame = frames.back();
  EXPECT_NE(frame, decode_tray_png(tray_icon_recording));
  // A frame is a meter in the recording colour.
  EXPECT_EQ(frame.rgba[static_cast<std::size_t>((22 * 44 + 3) * 4)], 0xEF);

  inputs->publish(app, RecordingState::error("gone"));
  // The publication ran on the runtime thread, so no tick could slip in behind its still icon, and
  // any later icon would be a stray frame.
  const auto after = app.fake_tray().record(kMainTray).icons.size();
  // The animation sees the change at its next tick and ends without drawing.
  ASSERT_TRUE(fakes::wait_until([&] { return app.runtime().idle(); }));
  EXPECT_EQ(app.fake_tray().record(kMainTray).icons.size(), after);
  // The error state shows the still recording icon, so a meter frame left on the tray would fail
  // here.
  EXPECT_EQ(app.fake_tray().icon(kMainTray), decode_tray_png(tray_icon_recording));
}

TEST(Animation, KeepsTickingWithoutDrawingWhileTheIconIsMissing) {
  FakeApp app;
  auto inputs = register_inputs(app);
  // Set before the animation is spawned, as its first tick compares the shared state with the
  // state it was given.
  ASSERT_TRUE(
      fakes::put_recording_state(app.runtime(), inputs->state, RecordingState::transcribing()));
  // Started directly, not through update_tray_state, so that it runs while no tray exists.
  app.runtime().spawn(animate_tray_icon(app, RecordingState::transcribing(), kTranscribingColour));
  // Two ticks look for the icon in vain.
  ASSERT_TRUE(fakes::wait_until([&] { return app.fake_tray().lookups() >= 2; }));
  ASSERT_TRUE(create_tray(app));
  const auto built = app.fake_tray().record(kMainTray).icons.size();
  ASSERT_TRUE(wait_for_icons(app, built + 1));
  // Same pixel as in the test above; 0xFB is the 251 of the transcribing colour.
  EXPECT_EQ(app.fake_tray().icon(kMainTray).rgba[static_cast<std::size_t>((22 * 44 + 3) * 4)],
            0xFB);
}

TEST(DismissTrayMenu, TakesTheMenuAwayThenPutsTheIdleMenuBack) {
  FakeApp app;
  auto inputs = register_inputs(app);
  dismiss_tray_menu(app);  // no tray: nothing happens
  ASSERT_TRUE(create_tray(app));
  inputs->publish(app, RecordingState::transcribing());
  dismiss_tray_menu(app);
  auto menus = app.fake_tray().record(kMainTray).menus;
  ASSERT_GE(menus.size(), 3u);
  // Removal and return are two separate calls, in this order, so the last two records are no menu
  // and then a menu.
  EXPECT_EQ(menus[menus.size() - 2], std::nullopt);
  // The menu put back is the idle one although the shared state is still Transcribing; dismissing
  // does not look at the state.
  EXPECT_EQ(menus.back(), build_tray_menu(app, RecordingState::idle()));
}

TEST(TrayHandlers, MenuItemsAndTheLeftClickOpenTheirWindows) {
  struct Case {
    std::string item;
    const char* window;
  };
  // "install_update" opens the update window and starts nothing by itself. The status line is no
  // action, so choosing it opens no window.
  const Case cases[] = {{"settings", "settings"},
                        {"history", "history"},
                        {"install_update", "update"},
                        {"status", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    FakeApp app;
    register_inputs(app);
    ASSERT_TRUE(create_tray(app));
    app.fake_tray().choose(kMainTray, c.item);
    if (c.window) {
      EXPECT_TRUE(app.has_window(c.window));
    } else {
      EXPECT_TRUE(app.windows().empty());
    }
  }

  FakeApp app;
  register_inputs(app);
  ASSERT_TRUE(create_tray(app));
  using E = TrayIconEvent;
  // Each of these differs from the accepted event in one respect: button state, button or kind. A
  // press has to be ignored as well as its release accepted, or one click would act twice.
  for (auto ignored : {E{E::Kind::Click, E::Button::Left, E::ButtonState::Down},
                       E{E::Kind::Click, E::Button::Right, E::ButtonState::Up},
                       E{E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up},
                       E{E::Kind::Enter, E::Button::Left, E::ButtonState::Up}}) {
    app.fake_tray().act(kMainTray, ignored);
  }
  EXPECT_TRUE(app.windows().empty());
  app.fake_tray().act(kMainTray, E{E::Kind::Click, E::Button::Left, E::ButtonState::Up});
  EXPECT_TRUE(app.has_window("settings"));
}

TEST(TrayHandlers, ToggleAndCancelStartTheRecordingFlows) {
  FakeApp app;
  register_inputs(app);
  fakes::FakeRecordingFlows flows;
  // The handlers find the flows through the app, so the fake ones have to be registered before an
  // item is chosen.
  app.manage(std::make_shared<RecordingActions>(flows.actions()));
  ASSERT_TRUE(create_tray(app));
  app.fake_tray().choose(kMainTray, "toggle");
  app.fake_tray().choose(kMainTray, "cancel");
  app.fake_tray().choose(kMainTray, "status");
  // The exact list also shows that the status item started nothing.
  EXPECT_EQ(flows.ran(app), (std::vector<std::string>{"toggle_recording", "cancel_recording"}));
}

TEST(TrayHandlers, WindowFailuresAreLogged) {
  FakeApp app;
  register_inputs(app);
  ASSERT_TRUE(create_tray(app));
  app.fail_window_builds("no display");
  // Starts after the tray is built, so the text holds what the handlers log and nothing from the
  // setup.
  fakes::LogCapture log;
  app.fake_tray().choose(kMainTray, "settings");
  app.fake_tray().choose(kMainTray, "history");
  app.fake_tray().choose(kMainTray, "install_update");
  using E = TrayIconEvent;
  app.fake_tray().act(kMainTray, E{E::Kind::Click, E::Button::Left, E::ButtonState::Up});
  // Compared whole: one line per failure, in the order of the choices. The left click reports the
  // same as the settings item, and a failed window does not stop the handlers after it.
  EXPECT_EQ(log.text(),
            "error Failed to open settings: no display\n"
            "error Failed to open history: no display\n"
            "error Failed to open update window: no display\n"
            "error Failed to open settings: no display\n");
}

TEST(TrayHandlers, QuitAsksForTheProgramsEndWithCodeZero) {
  FakeApp app;
  auto inputs = register_inputs(app);
  ASSERT_TRUE(create_tray(app));
  // Quitting is tried during a recording, when the animation is running too: neither holds back
  // the request or changes its code.
  inputs->publish(app, RecordingState::recording());
  app.fake_tray().choose(kMainTray, "quit");
  EXPECT_EQ(app.exit_requests(), std::vector<int>{0});
}

}  // namespace
}  // namespace larkscrib
