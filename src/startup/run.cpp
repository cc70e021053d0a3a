#include "startup/run.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app_config/app_config.h"
#include "audio/recorder.h"
#include "commands/invoke_handler.h"
#include "common/fatal.h"
#include "hotkey/hotkey.h"
#include "logging/library_log_forwarding.h"
#include "logging/logging.h"
#include "platform/clipboard.h"
#include "platform/data_protection.h"
#include "platform/keyboard.h"
#include "platform/linux/linux_tray.h"
#include "platform/linux/pulse_audio_input.h"
#include "platform/linux/x11_global_shortcuts.h"
#include "platform/recording_hooks.h"
#include "platform/update_installer.h"
#include "platform/url_opener.h"
#include "shell/context.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/launch_at_login_plugin.h"
#include "shell/notification_plugin.h"
#include "shell/opener_plugins.h"
#include "shell/shell_app.h"
#include "shell/single_instance_plugin.h"
#include "shell/updater_plugin.h"
#include "startup/setup_app.h"
#include "state/app_state.h"
#include "state_machine/recording_flows.h"
#include "update/https_fetcher.h"

namespace larkscrib {
namespace {

// How long shutdown waits for aborted tasks, and then for blocking jobs, to end.
constexpr std::chrono::seconds kShutdownLimit{5};

// The one way the program ends once it runs ("quit", SIGTERM, SIGINT, a second launch): the
// event loop has stopped; no work reaches the main thread any more, the runtime's tasks are
// aborted and its threads joined, the plug-ins release the instance lock and socket, and the log
// is flushed. Nothing is left for static destructors, so none run. After an installed update the
// new program then replaces the process, from this thread alone.
[[noreturn]] void shut_down(shell::Shell& shell, App& app, update::UpdaterPlugin& updater,
                            int code) {
  spdlog::info("shutting down");
  shell.main_loop().close();
  // A capture is a blocking job that ends only at its stop flag: set once its task is aborted,
  // so that nothing routes the capture's end, whose file the abandoned task's hand-over deletes.
  const bool joined = app.runtime().shutdown(kShutdownLimit, [&app] {
    // The flag is clear only while a capture runs; no task is left to start another.
    AppState* state = app.try_state<AppState>();
    if (!state || state->stop_flag()->load()) return;
    spdlog::info("shutdown: stopping the capture");
    state->stop_flag()->store(true);
  });
  // A recording's file also outlives a task aborted after its capture (while transcribing).
  if (joined) remove_recording_file();
  shell.shutdown_plugins();
  if (auto restart = updater.restart_if_asked()) {
    spdlog::error("the restart after the update failed: {}", restart->error());
    code = 1;
  }
  spdlog::info("exited with code {}{}", code, joined ? "" : " (a blocking job was left running)");
  spdlog::default_logger_raw()->flush();
  std::fflush(stdout);
  std::_Exit(code);
}

// Registers the plug-in and keeps a reference for the services the application hands out.
template <class P>
P& add(shell::Shell& shell, std::unique_ptr<P> plugin) {
  P& kept = *plugin;
  shell.add_plugin(std::move(plugin));
  return kept;
}

// Opened where the plug-ins' set-up left off, after the single-instance check, and, as a
// plug-in's failure did, a failure ends the program with the same words.
std::unique_ptr<platform::GlobalShortcuts> open_global_shortcuts(platform::MainLoop& loop) {
  auto opened = platform::open_x11_global_shortcuts(loop);
  if (!opened) {
    fatal(fmt::format("error while running the application: plugin global-shortcut failed: {}",
                      opened.error()));
  }
  return std::move(*opened);
}

void start_hotkeys_and_flows(shell::Shell& shell, App& app) {
  auto hotkeys = std::make_shared<Hotkeys>(
      HotkeyServices{.shortcuts = open_global_shortcuts(shell.main_loop()),
                     .notifier = app.notifier(),
                     .runtime = app.runtime(),
                     .actions = recording_actions(app),
                     .settings = [state = app.state<AppState>()] { return state.settings(); }});
  app.manage(hotkeys);
  register_recording_flows(
      app, with_program_links(app, {.audio_input = platform::make_pulse_audio_input(),
                                    .hooks = platform::make_recording_hooks(),
                                    .backend_url = load_app_config().backend.url,
                                    .hotkeys = std::move(hotkeys)}));
}

}  // namespace

void on_second_instance(App&, std::vector<std::string>, std::string) {}

void run() { run_with({}); }

void run_with(std::function<void(App&)> extra) {
  init_logging();
  logging::forward_library_logs();

  // The pages are served from the context, which exists before any window can ask for them.
  std::unique_ptr<shell::Context> context;
  auto made = shell::make_gtk_shell(
      [&context](std::string_view path) { return shell::pages_from(context->assets)(path); });
  if (!made) fatal(fmt::format("error while running the application: {}", made.error()));
  shell::Shell& shell = **made;

  // Plug-ins in the order they are set up; single instance first, so that a second launch ends
  // before any other exists.
  App* app_handle = nullptr;
  shell.add_plugin(std::make_unique<shell::SingleInstancePlugin>(
      [&app_handle](std::vector<std::string> args, std::string cwd) {
        on_second_instance(*app_handle, std::move(args), std::move(cwd));
      }));
  auto updater = std::make_unique<update::UpdaterPlugin>(
      update::make_https_fetcher(std::string(update::configured_authority())),
      platform::make_update_installer());
  auto& updater_plugin = *updater;
  shell.add_plugin(std::move(updater));
  shell.add_plugin(std::make_unique<shell::ShellOpenPlugin>(platform::make_url_opener()));
  auto& launch_at_login = add(shell, std::make_unique<shell::LaunchAtLoginPlugin>());
  auto& notifications = add(shell, std::make_unique<shell::NotificationPlugin>());
  shell.add_plugin(std::make_unique<shell::OpenerPlugin>(platform::make_url_opener()));

  // The context names the application's data folder, so it exists before the app handle.
  context = std::make_unique<shell::Context>(
      shell::build_generated_context(shell::embedded_asset_table()));
  StoreRegistry stores(shell::app_data_dir_for(context->identity.identifier));
  shell::ShellApp app(shell, context->identity.identifier, {notifications, launch_at_login, stores},
                      {.clipboard = platform::make_clipboard(shell.main_loop()),
                       .keyboard = platform::make_keyboard_factory(),
                       .data_protection = platform::make_data_protection(),
                       .tray = platform::make_linux_tray(shell.main_loop())});
  app_handle = &app;

  app.manage(std::make_shared<AppState>());
  shell.set_command_handler(
      [&app](shell::Invoke invoke) { return invoke_handler(app, std::move(invoke)); });
  shell.set_ready_hook([&shell, &app] {
    auto ready = setup_app(app);
    // Said from the loop's next turn, by when the toolkit has sent the display everything the
    // set-up asked of it (the tray item, a first window).
    if (ready) shell.main_loop().post([] { spdlog::info("setup complete"); });
    return ready;
  });

  shell.set_app_version(context->identity.version);
  shell.set_permission_authority(&context->permissions);
  updater_plugin.configure(context->plugin_settings.at("updater"), context->identity.version,
                           [&app] { app.exit(0); });
  app.manage(updater_plugin.access());
  shell.set_window_icon(shell::WindowIcon::width, shell::WindowIcon::height,
                        context->default_window_icon.rgba);

  if (extra) {
    // Queued again from the loop, so that it runs after the setup hook that `run` queues.
    shell.main_loop().post(
        [&shell, &app, &extra] { shell.main_loop().post([&app, &extra] { extra(app); }); });
  }

  auto built = shell.setup_plugins();
  if (!built) fatal(fmt::format("error while running the application: {}", built.error()));
  // Nothing runs before the event loop: the hotkeys and flows are in place before any hotkey,
  // tray item or page can start a flow.
  if (!shell.exiting()) start_hotkeys_and_flows(shell, app);
  shut_down(shell, app, updater_plugin, shell.run());
}

}  // namespace larkscrib
