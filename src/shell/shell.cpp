/*
 * Carries calls from pages to the code that answers them and brings the answers back as scripts. A
 * message enters at receive_page_message, becomes an Invoke whose resolver remembers the window
 * and call id, and goes through dispatch to the command handler, or past the permission check to
 * the built-in commands and plug-ins; the answer returns through send_reply. The window table, the
 * subscriptions and the exit code belong to the main thread. Window operations reach it through
 * on_main and wait for the result, while events, scripts and replies go through post.
 */
#include "shell/shell.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "common/bounded_json.h"
#include "common/fatal.h"

namespace larkscrib::shell {

namespace {

// A JSON string literal of `text`, ASCII only, so that line and paragraph separators cannot end
// the script's string.
std::string js_string_literal(std::string_view text) {
  // The `true` escapes everything outside ASCII, and `replace` turns invalid UTF-8 into U+FFFD
  // where the default handler would throw. The text {"a":1} comes out as "{\"a\":1}".
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string not_found(std::string_view command) {
  return fmt::format("command {} not found", command);
}

// Splits "plugin:<name>|<command>".
std::optional<std::pair<std::string_view, std::string_view>> plugin_address(std::string_view cmd) {
  // "plugin:window|close" gives {"window", "close"}, "plugin:window" gives {"window", ""}, and
  // "save" gives nothing. Both parts are views into the caller's string, which must outlive them.
  constexpr std::string_view prefix = "plugin:";
  if (!cmd.starts_with(prefix)) return std::nullopt;
  cmd.remove_prefix(prefix.size());
  auto bar = cmd.find('|');
  if (bar == std::string_view::npos) return std::pair{cmd, std::string_view{}};
  return std::pair{cmd.substr(0, bar), cmd.substr(bar + 1)};
}

}  // namespace

PageSource pages_from(const AssetTable& table) {
  return [&table](std::string_view path) -> Result<PageFile> {
    auto served = table.serve(path);
    if (!served) return fail(served.error());
    return PageFile{std::move(served->bytes), std::string(served->mime_type)};
  };
}

// Call 7 resolved with null gives window.__LARKSCRIB_IPC__.reply(7, true, "null");
std::string reply_script(std::uint64_t id, bool ok, std::string_view json_text) {
  return fmt::format("window.__LARKSCRIB_IPC__.reply({}, {}, {});", id, ok ? "true" : "false",
                     js_string_literal(json_text));
}

std::string callback_script(std::uint64_t handler, std::string_view json_text) {
  return fmt::format("window.__LARKSCRIB_IPC__.callback({}, {});", handler,
                     js_string_literal(json_text));
}

// The token holds the shell's address and dies with the shell; resolvers keep only weak pointers
// to it, so a late answer does not keep the shell alive.
Shell::Shell() : self_(std::make_shared<Shell*>(this)) {}

Shell::~Shell() = default;

// Callers pass lambdas that capture locals by reference, which is valid only because the call
// returns after the work has run.
template <class F>
auto Shell::on_main(F work) -> decltype(work()) {
  return main_loop().call(std::move(work));
}

Result<void> Shell::build_window(const WindowOptions& options) {
  return on_main([&]() -> Result<void> {
    // The check and the registration below run in one main-thread task, so two threads asking for
    // the same label cannot both pass.
    if (windows_.contains(options.label)) {
      return fail(fmt::format("a window with the label `{}` already exists", options.label));
    }
    auto built = build_window_impl(options);
    // A failed build leaves the label free. Serials are not reused: if "main" gets 1, is closed
    // and is built again as 2, answers to the first page still carry 1 and send_reply drops them.
    if (built) windows_[options.label] = next_window_serial_++;
    return built;
  });
}

bool Shell::has_window(const std::string& label) {
  return on_main([&] { return windows_.contains(label); });
}

std::vector<std::string> Shell::window_labels() {
  return on_main([&] {
    std::vector<std::string> labels;
    for (const auto& [label, serial] : windows_) labels.push_back(label);
    return labels;
  });
}

Result<void> Shell::with_window(const std::string& label,
                                Result<void> (Shell::*op)(const std::string&)) {
  // The lookup shares a task with the operation, so the window cannot be closed by other queued
  // work in between. `op` points to a virtual member, so the call lands in the backend's override.
  return on_main([&]() -> Result<void> {
    if (!windows_.contains(label)) return fail(fmt::format("window `{}` not found", label));
    return (this->*op)(label);
  });
}

Result<void> Shell::show_window(const std::string& label) {
  return with_window(label, &Shell::show_window_impl);
}

Result<void> Shell::hide_window(const std::string& label) {
  return with_window(label, &Shell::hide_window_impl);
}

Result<void> Shell::focus_window(const std::string& label) {
  return with_window(label, &Shell::focus_window_impl);
}

Result<void> Shell::close_window(const std::string& label) {
  return on_main([&]() -> Result<void> {
    if (!windows_.contains(label)) return fail(fmt::format("window `{}` not found", label));
    // The label stays in windows_ until the backend reports the end through window_destroyed,
    // which also drops the subscriptions.
    close_window_impl(label);
    return {};
  });
}

Result<std::optional<Monitor>> Shell::primary_monitor() {
  return on_main([&] { return primary_monitor_impl(); });
}

void Shell::emit(const std::string& event, nlohmann::json payload) {
  post([this, event, payload = std::move(payload)] {
    // Subscribers are looked up at delivery, not when emit was called. callback_impl must not add
    // or remove subscriptions, as that would invalidate this loop.
    for (const auto& sub : subscriptions_) {
      if (sub.event != event) continue;
      nlohmann::json record{{"event", event}, {"id", sub.event_id}, {"payload", payload}};
      callback_impl(sub.label, sub.handler, record.dump());
    }
  });
}

void Shell::eval(const std::string& label, std::string script) {
  post([this, label, script = std::move(script)]() mutable {
    // Checked here because the window may have closed while the script was queued.
    if (windows_.contains(label)) eval_script_impl(label, std::move(script));
  });
}

void Shell::post(std::function<void()> work) {
  // Work posted from the main thread runs before post returns, and so overtakes work other threads
  // have already queued.
  if (main_loop().on_main_thread()) {
    work();
  } else {
    main_loop().post(std::move(work));
  }
}

void Shell::set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

void Shell::add_plugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

void Shell::set_app_version(std::string version) { app_version_ = std::move(version); }

void Shell::set_permission_authority(const PermissionAuthority* authority) {
  permissions_ = authority;
}

const Scope* Shell::group_scope(std::string_view group) const {
  return permissions_ ? permissions_->group_scope(group) : nullptr;
}

Result<void> Shell::setup_plugins() {
  for (auto& plugin : plugins_) {
    auto ready = plugin->setup(*this);
    if (!ready) return fail(fmt::format("plugin {} failed: {}", plugin->name(), ready.error()));
    // An exit requested by setup on this thread is recorded at once, because post runs it
    // directly. The result is still success, so the caller has to ask exiting().
    if (exit_code_) break;
  }
  return {};
}

void Shell::shutdown_plugins() {
  // Covers every registered plug-in, even those setup_plugins did not reach, so shutdown must cope
  // with a plug-in that was never set up.
  for (auto plugin = plugins_.rbegin(); plugin != plugins_.rend(); ++plugin) (*plugin)->shutdown();
}

void Shell::set_window_icon(int width, int height, std::span<const std::uint8_t> rgba) {
  // A 32 x 32 icon needs 4096 bytes; a buffer of another size is ignored without an error. The
  // cast comes first so that the whole product is computed as size_t, not int.
  if (rgba.size() == static_cast<std::size_t>(width) * height * 4) {
    set_window_icon_impl(width, height, rgba);
  }
}

void Shell::set_ready_hook(std::function<Result<void>()> hook) { ready_hook_ = std::move(hook); }

int Shell::run() {
  // The hook goes straight to the main loop's queue, since the shell's own post would run it here,
  // before the loop has started.
  if (ready_hook_) {
    // Queued first, so it runs before anything else the loop delivers.
    main_loop().post([this] {
      auto ready = ready_hook_();
      if (!ready) fatal(fmt::format("Failed to setup app: {}", ready.error()));
    });
  }
  return run_impl();
}

void Shell::exit(int code) {
  post([this, code] {
    // After exit(3), a later exit(0) calls exit_impl(3) again, so the backend must accept repeated
    // calls.
    if (!exit_code_) exit_code_ = code;
    exit_impl(*exit_code_);
  });
}

void Shell::receive_page_message(const std::string& label, std::string_view text) {
  auto window = windows_.find(label);
  if (window == windows_.end()) return;
  // A failed parse becomes a discarded value, which is not an object and so ends in the warning
  // below.
  auto message = parse_bounded_json(text).value_or(nlohmann::json::value_t::discarded);
  // Each key is tested before it is read, because [] on a missing key would insert null. An id of
  // -1 or 1.5 is refused; without a usable id no reply could be matched to a call, so the message
  // is only logged.
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned() ||
      !message.contains("cmd") || !message["cmd"].is_string()) {
    spdlog::warn("ignoring malformed page message from window {}", label);
    return;
  }
  auto id = message["id"].get<std::uint64_t>();
  auto serial = window->second;
  std::weak_ptr<Shell*> token = self_;
  // The resolver may outlive this function, the window and the shell, so it holds copies and the
  // weak token instead of `this`.
  InvokeResolver resolver([token, label, serial, id](bool ok, std::string json_text) {
    auto self = token.lock();
    if (self) (*self)->send_reply(label, serial, id, ok, std::move(json_text));
  });
  // A call without args gets an empty object, so argument lookups still have an object to search.
  auto args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();
  dispatch(Invoke{message["cmd"].get<std::string>(), std::move(args), label, std::move(resolver)});
}

void Shell::send_reply(const std::string& label, std::uint64_t window_serial, std::uint64_t id,
                       bool ok, std::string json_text) {
  post([this, label, window_serial, id, ok, json_text = std::move(json_text)] {
    auto window = windows_.find(label);
    // A window built anew under the same label is another page: the call died with the old one.
    if (window == windows_.end() || window->second != window_serial) return;
    reply_impl(label, id, ok, json_text);
  });
}

void Shell::reply_impl(const std::string& label, std::uint64_t id, bool ok,
                       std::string_view json_text) {
  eval_script_impl(label, reply_script(id, ok, json_text));
}

void Shell::callback_impl(const std::string& label, std::uint64_t handler,
                          std::string_view json_text) {
  eval_script_impl(label, callback_script(handler, json_text));
}

void Shell::dispatch(Invoke call) {
  // The parts are views into call.command. A plug-in that moves the call away must finish with
  // `command` first, as the move may leave the view dangling.
  auto address = plugin_address(call.command);
  if (!address) {
    // Copied before the call is moved into the handler, because a refusal still needs both.
    std::string command = call.command;
    auto resolver = call.resolver;
    if (!handler_ || !handler_(std::move(call))) resolver.reject(not_found(command));
    return;
  }
  // The shell loads only the program's own pages, one web view to a window.
  const CallSource source{.window = call.window_label, .webview = call.window_label};
  // Stands in until an authority is set: with an empty grant, the same check refuses the call.
  static const PermissionAuthority grants_nothing({}, {});
  // Runs ahead of the built-in commands too, so even event|listen needs a grant. A command that is
  // neither granted nor known gets the permission refusal, not "not found".
  auto allowed = (permissions_ ? *permissions_ : grants_nothing).check(call.command, source);
  if (!allowed) return call.resolver.reject(allowed.error());
  auto [plugin, command] = *address;
  // Built-in commands win: a registered plug-in named "app" would not see "version" but would get
  // its other commands. Plug-ins sharing a name are tried in registration order until one takes
  // the call.
  if (handle_core_plugin(plugin, command, call)) return;
  for (auto& registered : plugins_) {
    if (registered->name() == plugin && registered->handle(command, call)) return;
  }
  call.resolver.reject(not_found(call.command));
}

// The shell's own facilities: event subscriptions, closing a window, the program's version.
bool Shell::handle_core_plugin(std::string_view plugin, std::string_view command, Invoke& call) {
  if (plugin == "event" && command == "listen") {
    listen(call);
  } else if (plugin == "event" && command == "unlisten") {
    unlisten(call);
  } else if (plugin == "window" && command == "close") {
    auto* label = invoke_argument(call, "label");
    if (!label || !label->is_string()) {
      call.resolver.reject(invalid_argument_text(call, "label"));
      // True means the call was answered, even by a rejection; false would make dispatch offer it
      // to the plug-ins and answer it twice.
      return true;
    }
    auto closed = close_window(label->get<std::string>());
    closed ? call.resolver.resolve(nullptr) : call.resolver.reject(closed.error());
  } else if (plugin == "app" && command == "version") {
    call.resolver.resolve(app_version_);
  } else {
    return false;
  }
  return true;
}

void Shell::listen(Invoke& call) {
  auto* event = invoke_argument(call, "event");
  auto* handler = invoke_argument(call, "handler");
  if (!event || !event->is_string())
    return call.resolver.reject(invalid_argument_text(call, "event"));
  if (!handler || !handler->is_number_unsigned()) {
    return call.resolver.reject(invalid_argument_text(call, "handler"));
  }
  // Ids are taken only after both arguments pass, and one counter serves all windows and events,
  // so an id names a single subscription. The page gets it as the result and hands it back as
  // eventId to unlisten.
  auto event_id = next_event_id_++;
  subscriptions_.push_back(Subscription{call.window_label, event->get<std::string>(), event_id,
                                        handler->get<std::uint64_t>()});
  call.resolver.resolve(event_id);
}

void Shell::unlisten(Invoke& call) {
  auto* event = invoke_argument(call, "event");
  auto* event_id = invoke_argument(call, "eventId");
  if (!event || !event->is_string())
    return call.resolver.reject(invalid_argument_text(call, "event"));
  if (!event_id || !event_id->is_number_unsigned()) {
    return call.resolver.reject(invalid_argument_text(call, "eventId"));
  }
  // Event and id must both match. An unknown pair removes nothing and the call still resolves, so
  // a repeated unlisten does no harm.
  std::erase_if(subscriptions_, [&](const Subscription& sub) {
    return sub.event == event->get<std::string>() && sub.event_id == event_id->get<std::uint64_t>();
  });
  call.resolver.resolve(nullptr);
}

void Shell::window_destroyed(const std::string& label) {
  // A second report for the same label stops here. Otherwise the subscriptions go too, so a window
  // rebuilt under this label does not receive callbacks meant for the old page's handlers.
  if (windows_.erase(label) == 0) return;
  std::erase_if(subscriptions_, [&](const Subscription& sub) { return sub.label == label; });
}

}  // namespace larkscrib::shell
