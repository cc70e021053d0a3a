#pragma once
// The desktop shell: web-view windows, the page bridge, events to pages, plug-ins and the event
// loop. Behaviour common to every platform lives here; a backend (shell/gtk) supplies the native
// calls through the *_impl hooks, which always run on the main thread, and the main-loop
// hand-off through which work from other threads reaches them.

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/invoke.h"
#include "app/window.h"
#include "common/result.h"
#include "platform/main_loop.h"
#include "shell/assets.h"
#include "shell/permissions.h"
#include "shell/plugin.h"

namespace larkscrib::shell {

// One file of the program's page origin as the web view receives it.
struct PageFile {
  std::string bytes;
  std::string mime_type;
};
// Answers a request path of the page origin ("/index.html"); the error text becomes the body of
// the error response.
using PageSource = std::function<Result<PageFile>(std::string_view path)>;

// Serves the embedded asset table; `table` must outlive the source.
PageSource pages_from(const AssetTable& table);

// Takes charge of a page call that is not addressed to a plug-in; false when it knows no such
// command.
using CommandHandler = std::function<bool(Invoke)>;

// Name of the message channel between the injected page script and the native side.
inline constexpr std::string_view kBridgeChannel = "larkscrib";

class Shell {
 public:
  Shell();
  virtual ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Window operations: performed on the main thread; a caller on another thread blocks until
  // they have run, so never call them from the runtime thread (a task awaits them with
  // `platform::run_on_main`) nor while holding anything that the main thread waits for.
  Result<void> build_window(const WindowOptions& options);  // refuses a label already in use
  bool has_window(const std::string& label);
  Result<void> show_window(const std::string& label);
  Result<void> hide_window(const std::string& label);
  Result<void> focus_window(const std::string& label);
  Result<void> close_window(const std::string& label);  // destroys it
  std::vector<std::string> window_labels();
  Result<std::optional<Monitor>> primary_monitor();

  // Delivers the event to every page subscribed to it, with `payload` as JSON. Any thread; not
  // awaited.
  void emit(const std::string& event, nlohmann::json payload);

  // Runs `script` in the window's page; nothing when there is no such window. Any thread; not
  // awaited.
  void eval(const std::string& label, std::string script);

  // Runs `work` on the main thread: at once when called there, otherwise from the event loop.
  void post(std::function<void()> work);

  // The hand-off to the main thread that every part of the program shares.
  virtual platform::MainLoop& main_loop() = 0;

  // Set-up, on the main thread before `run`.
  void set_command_handler(CommandHandler handler);
  void add_plugin(std::unique_ptr<Plugin> plugin);
  void set_app_version(std::string version);
  // Decides every "plugin:" call; until one is set, every such call is refused. `authority`
  // must outlive the shell.
  void set_permission_authority(const PermissionAuthority* authority);
  // The scope of a command group in the grant ("opener"); none without one.
  const Scope* group_scope(std::string_view group) const;
  // The title-bar icon of every window: `rgba` holds width x height pixels, 8 bits a channel.
  void set_window_icon(int width, int height, std::span<const std::uint8_t> rgba);
  // Sets up the plug-ins in order; stops early when one ends the program (a second launch).
  Result<void> setup_plugins();
  // Shutdown, on the main thread once the event loop has ended: the plug-ins release what they
  // hold (the single-instance lock and its listener), last set up first.
  void shutdown_plugins();
  // Runs once on the main thread when the event loop is ready, before any other event; an
  // error ends the program.
  void set_ready_hook(std::function<Result<void>()> hook);

  // Runs the event loop on the calling (main) thread until `exit`; returns the exit code. Closing
  // windows never ends it. Returns at once when `exit` came first.
  int run();
  // Ends the event loop with `code`; the first code asked for stays. Any thread.
  void exit(int code);
  // Whether an exit was asked for (a second launch during set-up); main thread.
  bool exiting() const { return exit_code_.has_value(); }

 protected:
  // Called by the backend on the main thread.
  void receive_page_message(const std::string& label, std::string_view text);
  void window_destroyed(const std::string& label);

  virtual Result<void> build_window_impl(const WindowOptions& options) = 0;
  virtual Result<void> show_window_impl(const std::string& label) = 0;
  virtual Result<void> hide_window_impl(const std::string& label) = 0;
  virtual Result<void> focus_window_impl(const std::string& label) = 0;
  virtual void close_window_impl(const std::string& label) = 0;
  virtual Result<std::optional<Monitor>> primary_monitor_impl() = 0;
  virtual void set_window_icon_impl(int width, int height, std::span<const std::uint8_t> rgba) = 0;
  virtual void eval_script_impl(const std::string& label, std::string script) = 0;
  // Settle a page call and run a registered page callback; by default as scripts.
  virtual void reply_impl(const std::string& label, std::uint64_t id, bool ok,
                          std::string_view json_text);
  virtual void callback_impl(const std::string& label, std::uint64_t handler,
                             std::string_view json_text);
  virtual int run_impl() = 0;
  virtual void exit_impl(int code) = 0;

 private:
  struct Subscription {
    std::string label;
    std::string event;
    std::uint64_t event_id;
    std::uint64_t handler;
  };

  template <class F>
  auto on_main(F work) -> decltype(work());
  Result<void> with_window(const std::string& label, Result<void> (Shell::*op)(const std::string&));
  void dispatch(Invoke call);
  bool handle_core_plugin(std::string_view plugin, std::string_view command, Invoke& call);
  void listen(Invoke& call);
  void unlisten(Invoke& call);
  void send_reply(const std::string& label, std::uint64_t window_serial, std::uint64_t id, bool ok,
                  std::string json_text);

  // Main-thread state.
  std::map<std::string, std::uint64_t, std::less<>> windows_;  // label -> serial
  std::uint64_t next_window_serial_ = 1;
  std::vector<Subscription> subscriptions_;
  std::uint64_t next_event_id_ = 1;
  CommandHandler handler_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::string app_version_;
  const PermissionAuthority* permissions_ = nullptr;
  std::function<Result<void>()> ready_hook_;
  std::optional<int> exit_code_;
  // Replies that outlive the shell find it gone through this token.
  std::shared_ptr<Shell*> self_;
};

// The page-side scripts that settle a call and run a registered callback. The JSON text travels
// as a string literal that the page parses; it is never evaluated as script.
std::string reply_script(std::uint64_t id, bool ok, std::string_view json_text);
std::string callback_script(std::uint64_t handler, std::string_view json_text);

}  // namespace larkscrib::shell
