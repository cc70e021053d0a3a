// The onboarding window's page completes onboarding through the page bridge, and the main
// hotkey then starts a recording: the program's own plug-ins, application handle, dispatcher and
// setup hook over the GTK shell, with recording flows that only report.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../shell/isolated.h"
#include "commands/invoke_handler.h"
#include "fakes/temp_folder.h"
#include "hotkey/hotkey.h"
#include "platform/linux/linux_tray.h"
#include "platform/linux/x11_global_shortcuts.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/launch_at_login_plugin.h"
#include "shell/notification_plugin.h"
#include "shell/shell_app.h"
#include "startup/setup_app.h"
#include "state/app_state.h"

namespace larkscrib {
namespace {

using testing::Report;

// The parameters are taken by value because a coroutine keeps references as references, and the
// closure that called it may be gone before the body runs.
Task<> report_flow(Report report, shell::Shell* shell, std::string name) {
  report({{"flow", name}});
  // Ending the event loop here, after the report is written, gives the child its exit code 0; the
  // other flows report and let the loop run on.
  if (name == "toggle_recording") shell->exit(0);
  co_return;
}

std::function<Task<>()> reporting(const Report& report, shell::Shell* shell, std::string name) {
  return [report, shell, name] { return report_flow(report, shell, name); };
}

TEST(OnboardingPage, CompletingOnboardingThroughThePageRegistersTheWorkingHotkey) {
  ASSERT_TRUE(std::getenv("HL_RUN")) << "run inside tests/headless/run.sh";
  const testing::TempFolder home;
  const std::filesystem::path config = home.path() / "config";

  // This lambda runs in a forked child, so the environment change and GTK's state never reach the
  // test process. The codes 3, 4 and 5 tell which preparation failed.
  auto outcome = testing::run_isolated([&](const Report& report) {
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    static const shell::AssetTable table = shell::embedded_asset_table();
    auto made = shell::make_gtk_shell(shell::pages_from(table));
    if (!made) return 3;
    shell::Shell& shell = **made;
    auto notifications = std::make_unique<shell::NotificationPlugin>();
    auto launch_at_login = std::make_unique<shell::LaunchAtLoginPlugin>();
    StoreRegistry stores(shell::app_data_dir_for("app.larkscrib"));
    shell::ShellApp app(shell, "app.larkscrib", {*notifications, *launch_at_login, stores},
                        {.tray = platform::make_linux_tray(shell.main_loop())});
    // Moving the unique_ptr passes on ownership but leaves the plug-in at its address, so a
    // reference given to app above stays valid.
    shell.add_plugin(std::move(launch_at_login));
    shell.add_plugin(std::move(notifications));
    auto state = std::make_shared<AppState>();
    app.manage(state);
    const RecordingActions actions{
        reporting(report, &shell, "toggle_recording"), reporting(report, &shell, "ptt_start"),
        reporting(report, &shell, "ptt_stop"), reporting(report, &shell, "cancel_recording")};
    app.manage(std::make_shared<RecordingActions>(actions));
    // Only "report" is the test's own command; the rest take the program's dispatcher. The payload
    // is reported before the key press is launched, which fixes the order of the last two reports.
    shell.set_command_handler([&](shell::Invoke call) {
      if (call.command != "report") return invoke_handler(app, std::move(call));
      report(std::get<nlohmann::json>(call.payload));
      call.resolver.resolve(nullptr);
      // The page has its answer; now the user presses the main hotkey.
      std::thread([] { (void)!system("xdotool key ctrl+shift+space"); }).detach();
      return true;
    });
    shell.set_ready_hook([&] {
      auto ready = setup_app(app);
      report({{"windows", shell.window_labels()}});
      // Asked every 100 ms until the page has loaded; the asking ends with the process, whose
      // hang guard is run_isolated's.
      std::thread([&shell] {
        for (;;) {
          // The flag lets one run per loaded page do the work, so complete_onboarding is sent once
          // however often the script arrives. Success becomes { ok } and failure { error }, so a
          // refused command shows up in the compared reports.
          shell.eval("onboarding", R"(
            if (!window.__asked) {
              window.__asked = true;
              const bridge = window.__LARKSCRIB__;
              bridge.invoke("complete_onboarding",
                            { settings: { hotkey: "Ctrl+Shift+Space", ptt_hotkey: "" } })
                .then((value) => ({ ok: value }), (error) => ({ error }))
                .then((completed) => bridge.invoke("report", { completed }));
            })");
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }).detach();
      return ready;
    });
    if (!shell.setup_plugins()) return 4;
    // As the start-up does, once the plug-ins are set up.
    auto shortcuts = platform::open_x11_global_shortcuts(shell.main_loop());
    if (!shortcuts) return 5;
    // Settings are passed as a function, so each call asks AppState afresh and can see what
    // onboarding changed after this point.
    app.manage(std::make_shared<Hotkeys>(
        HotkeyServices{.shortcuts = std::move(*shortcuts),
                       .notifier = app.notifier(),
                       .runtime = app.runtime(),
                       .actions = actions,
                       .settings = [state] { return state->settings(); }}));
    // _exit skips destructors, so shell is not torn down under the detached thread that still
    // calls eval on it.
    _exit(shell.run());
  });

  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, 0);
  // The whole list is compared in order, so an extra flow such as ptt_start fails the test just as
  // a missing one does.
  std::vector<nlohmann::json> expected = {
      {{"windows", {"onboarding"}}},
      {{"completed", {{"ok", nullptr}}}},
      {{"flow", "toggle_recording"}},
  };
  EXPECT_EQ(outcome.reports, expected);
  // The child has ended by now, so this checks what reached the disk, not what AppState held.
  auto stored = nlohmann::json::parse(std::ifstream(config / "app.larkscrib" / "settings.json"),
                                      nullptr, false);
  EXPECT_EQ(stored["app_settings"]["onboarding_completed"], true);
}

}  // namespace
}  // namespace larkscrib
