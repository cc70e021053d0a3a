// The GTK shell against a real X server and web engine: every scenario runs in its own process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <latch>
#include <thread>

#include "integration/support/log_events.h"
#include "isolated.h"
#include "shell/gtk/gtk_shell.h"
#include "x11_window.h"

namespace larkscrib::shell {
namespace {

using testing::Outcome;
using testing::Report;
using testing::run_isolated;

WindowOptions window(std::string label, std::string url) {
  WindowOptions options;
  options.label = std::move(label);
  options.url = std::move(url);
  options.title = "LarkScrib Test";
  options.width = 400;
  options.height = 300;
  return options;
}

// The shell over the program's embedded pages; the command "report" hands its arguments to the
// test, and `on_report` may react to them.
std::unique_ptr<Shell> reporting_shell(
    const Report& report, std::function<void(Shell&, const nlohmann::json&)> on_report = {}) {
  static const AssetTable table = embedded_asset_table();
  auto pages = pages_from(table);
  auto made = make_gtk_shell([report, pages](std::string_view path) {
    report({{"requested", path}});
    return pages(path);
  });
  if (!made) {
    report({{"error", made.error()}});
    _exit(3);
  }
  auto shell = std::move(*made);
  static const PermissionAuthority authority(permission_catalogue(), app_capability());
  shell->set_permission_authority(&authority);
  Shell* raw = shell.get();
  shell->set_command_handler([raw, report, on_report](Invoke call) {
    if (call.command != "report") return false;
    auto args = std::get<nlohmann::json>(call.payload);
    report(args);
    call.resolver.resolve(nullptr);
    if (on_report) on_report(*raw, args);
    return true;
  });
  return shell;
}

// Runs the event loop and ends the process with its code, while helper threads of the scenario
// may still hold the shell.
[[noreturn]] void run_to_exit(Shell& shell, int code_when_zero = 0, int otherwise = -1) {
  int code = shell.run();
  _exit(otherwise < 0 ? code : (code == 0 ? code_when_zero : otherwise));
}

// Asks the page every 100 ms to run `script` (which ends in a report); only its first document
// with the bridge runs it. The asking ends with the process, whose hang guard is run_isolated's.
void when_page_ready(Shell& shell, const std::string& label, const std::string& script) {
  std::thread([&shell, label, script] {
    for (;;) {
      shell.eval(label, "if (!window.__asked) { window.__asked = true; " + script + " }");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }).detach();
}

std::vector<nlohmann::json> reports_with(const Outcome& outcome, const char* key) {
  std::vector<nlohmann::json> found;
  for (const auto& r : outcome.reports) {
    if (r.contains(key)) found.push_back(r);
  }
  return found;
}

// A plain HTTP server on 127.0.0.1 that counts connections and answers each with a page that
// tries to reach the program's commands. Its thread waits in poll() by the time the constructor
// returns: the scenario's process is forked from this one then, and a thread caught inside the
// allocator at that moment would leave the child's allocator locked for good (AddressSanitizer's
// allocator does not guard against a fork).
class ForeignSite {
 public:
  ForeignSite() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(listener_, 8);
    (void)!::pipe2(stop_, O_CLOEXEC);
    thread_ = std::thread([this] {
      started_.count_down();
      serve();
    });
    started_.wait();
  }
  ~ForeignSite() {
    stop();
    for (int fd : {listener_, stop_[0], stop_[1]}) ::close(fd);
  }
  std::string address(const char* scheme) const {
    return fmt::format("{}://127.0.0.1:{}/", scheme, port_);
  }
  // Stops serving; the connections made until then, those still waiting to be taken included.
  int stop() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "", 1);
      thread_.join();
    }
    return connections_;
  }

  static constexpr const char* kPage =
      "<script>window.__LARKSCRIB__.invoke('probe', {from: location.href});"
      "window.webkit.messageHandlers.larkscrib.postMessage("
      "JSON.stringify({id: 1, cmd: 'probe', args: {from: location.href}}));</script>";

 private:
  void serve() {
    for (;;) {
      pollfd ready[] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0 && errno != EINTR) return;
      // Every connection that has arrived is answered, also on the way out.
      for (int peer; (peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        answer(peer);
      }
      if (ready[1].revents != 0) return;
    }
  }

  void answer(int peer) {
    ++connections_;
    char request[4096];
    (void)!::recv(peer, request, sizeof request, 0);
    auto reply = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        std::strlen(kPage), kPage);
    (void)!::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(peer);
  }

  int listener_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  int connections_ = 0;  // the thread's until it has been joined
  std::latch started_{1};
  std::thread thread_;
};

TEST(GtkShell, WindowLoadsTheEmbeddedPageWithItsViewAndLabel) {
  auto outcome = run_isolated([](const Report& report) {
    auto shell = reporting_shell(report, [](Shell& s, const nlohmann::json&) { s.exit(0); });
    if (!shell->build_window(window("settings", "index.html#settings"))) return 4;
    // Rendering is done once the page script has filled the root element.
    when_page_ready(*shell, "settings", R"(
      const wait = () => {
        const text = document.getElementById("root").innerText;
        if (!text) return setTimeout(wait, 50);
        window.__LARKSCRIB__.invoke("report", {
          page: { hash: location.hash, label: window.__LARKSCRIB__.label, text,
                  origin: location.protocol } });
      };
      wait();)");
    run_to_exit(*shell);
  });
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, 0);
  auto pages = reports_with(outcome, "page");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0]["page"]["hash"], "#settings");
  EXPECT_EQ(pages[0]["page"]["label"], "settings");
  EXPECT_EQ(pages[0]["page"]["origin"], "larkscrib:");
  // The settings view's navigation: the view that the fragment names was rendered.
  EXPECT_NE(pages[0]["page"]["text"].get<std::string>().find("General"), std::string::npos);
  // The page document first, then its module script, all from the embedded table.
  auto requested = reports_with(outcome, "requested");
  ASSERT_GE(requested.size(), 2u);
  EXPECT_EQ(requested[0]["requested"], "/index.html");
  bool script = false;
  for (const auto& r : requested) {
    auto path = r["requested"].get<std::string>();
    script |= path.starts_with("/assets/") && path.ends_with(".js");
  }
  EXPECT_TRUE(script);
}

// An overlay scroll bar takes no room and animates in and out (the web process drew frames for
// seconds after each window opened); a classic one takes its width from the scrolling area.
TEST(GtkShell, ScrollingAreasHaveClassicScrollBars) {
  auto outcome = run_isolated([](const Report& report) {
    auto shell = reporting_shell(report, [](Shell& s, const nlohmann::json&) { s.exit(0); });
    if (!shell->build_window(window("settings", "index.html#settings"))) return 4;
    when_page_ready(*shell, "settings", R"(
      const wait = () => {
        const main = document.querySelector("main");
        if (!main || main.scrollHeight <= main.clientHeight) return setTimeout(wait, 50);
        window.__LARKSCRIB__.invoke("report", { bar: main.offsetWidth - main.clientWidth });
      };
      wait();)");
    run_to_exit(*shell);
  });
  ASSERT_FALSE(outcome.timed_out);
  auto bars = reports_with(outcome, "bar");
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_GT(bars[0]["bar"].get<int>(), 0);
}

TEST(GtkShell, PageCallsRoundTripThroughTheBridge) {
  auto outcome = run_isolated([](const Report& report) {
    auto shell = reporting_shell(report, [](Shell& s, const nlohmann::json&) { s.exit(0); });
    auto handler = [report](Invoke call) {
      if (call.command == "echo") {
        call.resolver.resolve(std::get<nlohmann::json>(call.payload));
        return true;
      }
      if (call.command == "fail") {
        call.resolver.reject("Error: PTT hotkey is unavailable: \"x\"\u2028</script>");
        return true;
      }
      if (call.command == "args") {
        report({{"args_seen", std::get<nlohmann::json>(call.payload)}});
        call.resolver.resolve(nullptr);
        return true;
      }
      return false;
    };
    Shell* raw = shell.get();
    shell->set_command_handler([raw, report, handler](Invoke call) {
      if (call.command != "report") return handler(std::move(call));
      report(std::get<nlohmann::json>(call.payload));
      call.resolver.resolve(nullptr);
      raw->exit(0);
      return true;
    });
    shell->set_app_version("0.2.9");
    if (!shell->build_window(window("history", "index.html#history"))) return 4;
    when_page_ready(*shell, "history", R"(
      const bridge = window.__LARKSCRIB__;
      const settle = (p) => p.then((value) => ({ ok: value }), (error) => ({ error }));
      (async () => {
        const echo = await settle(bridge.invoke("echo", { text: "grüß \"dich\" 🎙", n: [1, 2.5, null] }));
        const failed = await settle(bridge.invoke("fail", {}));
        const unknown = await settle(bridge.invoke("Echo", {}));
        const plugin = await settle(bridge.invoke("plugin:nope|x"));
        const version = await settle(bridge.invoke("plugin:app|version"));
        const retitle = await settle(bridge.invoke("plugin:window|set_title", { value: "x" }));
        await bridge.invoke("args");
        bridge.invoke("report", { results: { echo, failed, unknown, plugin, version, retitle } });
      })();)");
    run_to_exit(*shell);
  });
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, 0);
  auto results = reports_with(outcome, "results");
  ASSERT_EQ(results.size(), 1u);
  const auto& r = results[0]["results"];
  EXPECT_EQ(r["echo"]["ok"],
            (nlohmann::json{{"text", "grüß \"dich\" 🎙"}, {"n", {1, 2.5, nullptr}}}));
  EXPECT_EQ(r["failed"]["error"], "Error: PTT hotkey is unavailable: \"x\"\u2028</script>");
  EXPECT_EQ(r["unknown"]["error"], "command Echo not found");
  EXPECT_EQ(r["plugin"]["error"], "Command plugin:nope|x not allowed by ACL");
  EXPECT_EQ(r["version"]["ok"], "0.2.9");
  EXPECT_EQ(r["retitle"]["error"], "Command plugin:window|set_title not allowed by ACL");
  // A call without arguments sends an empty object.
  auto args = reports_with(outcome, "args_seen");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0]["args_seen"], nlohmann::json::object());
}

TEST(GtkShell, EmittedEventsReachSubscribedPages) {
  auto outcome = run_isolated([](const Report& report) {
    auto shell = reporting_shell(report, [](Shell& s, const nlohmann::json& args) {
      if (args.contains("subscribed")) {
        // Emitted from another thread, as the recording flows do.
        std::thread([&s] {
          s.emit("audio-level", 0.25);
          s.emit("recording-state-changed", "recording");
          s.emit("recording-state-changed", {{"error", "mic gone"}});
        }).detach();
      }
      if (args.contains("events")) s.exit(0);
    });
    if (!shell->build_window(window("settings", "index.html#settings"))) return 4;
    when_page_ready(*shell, "settings", R"(
      const bridge = window.__LARKSCRIB__;
      const seen = [];
      const handler = bridge.transformCallback((record) => {
        seen.push(record);
        if (seen.length === 2) bridge.invoke("report", { events: seen });
      });
      bridge.invoke("plugin:event|listen",
                    { event: "recording-state-changed", target: { kind: "Any" }, handler })
        .then((id) => bridge.invoke("report", { subscribed: id }));)");
    run_to_exit(*shell);
  });
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, 0);
  auto subscribed = reports_with(outcome, "subscribed");
  auto events = reports_with(outcome, "events");
  ASSERT_EQ(subscribed.size(), 1u);
  ASSERT_EQ(events.size(), 1u);
  auto id = subscribed[0]["subscribed"];
  EXPECT_EQ(
      events[0]["events"],
      (nlohmann::json{{{"event", "recording-state-changed"}, {"id", id}, {"payload", "recording"}},
                      {{"event", "recording-state-changed"},
                       {"id", id},
                       {"payload", {{"error", "mic gone"}}}}}));
}

TEST(GtkShell, ClosingTheOnlyWindowLeavesTheEventLoopRunning) {
  auto outcome = run_isolated([](const Report& report) {
    auto shell = reporting_shell(report);
    if (!shell->build_window(window("onboarding", "index.html#onboarding"))) return 4;
    // The page closes its own window, as onboarding does at its end.
    when_page_ready(
        *shell, "onboarding",
        R"(window.__LARKSCRIB__.invoke("plugin:window|close", { label: "onboarding" });)");
    Shell* raw = shell.get();
    std::thread([raw, report] {
      // Each question waits for the event loop to answer it: once the window is gone, every
      // later answer shows the loop still running after the close. A loop that had ended would
      // end the process with 0 instead of the 7 asked for last.
      while (raw->has_window("onboarding"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Still served: a window opened now appears, and closing it by hand ends nothing either.
      report({{"reopened", raw->build_window(window("settings", "index.html#settings")).ok()}});
      (void)raw->close_window("settings");
      report({{"alive_with", raw->window_labels()}});
      raw->exit(7);
    }).detach();
    run_to_exit(*shell);
  });
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, 7) << "only the explicit exit ends the loop";
  auto reopened = reports_with(outcome, "reopened");
  ASSERT_EQ(reopened.size(), 1u);
  EXPECT_EQ(reopened[0]["reopened"], true);
  auto alive = reports_with(outcome, "alive_with");
  ASSERT_EQ(alive.size(), 1u);
  EXPECT_EQ(alive[0]["alive_with"], nlohmann::json::array());
}

TEST(GtkShell, IndicatorWindowStaysOnTopOutOfTheTaskBarAndTakesNoFocus) {
  auto outcome = run_isolated([](const Report& report) {
    auto shell = reporting_shell(report);
    auto indicator = window("indicator", "index.html#indicator");
    indicator.title = "LarkScrib Indicator Options";
    indicator.decorated = false;
    indicator.resizable = false;
    indicator.transparent = true;
    indicator.focused = false;
    indicator.always_on_top = true;
    indicator.skip_taskbar = true;
    if (!shell->build_window(indicator)) return 4;
    Shell* raw = shell.get();
    std::thread([raw, report] {
      // The toolkit sets the window's states and hints before it maps it, and the X server
      // applies one client's requests in order: once the window shows, they are all there.
      auto facts = testing::x11_window_facts("LarkScrib Indicator Options");
      while (facts.value("viewable", false) != true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        facts = testing::x11_window_facts("LarkScrib Indicator Options");
      }
      report({{"x11", facts}});
      raw->exit(0);
    }).detach();
    run_to_exit(*shell);
  });
  ASSERT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, 0);
  auto facts = reports_with(outcome, "x11");
  ASSERT_EQ(facts.size(), 1u);
  const auto& x11 = facts[0]["x11"];
  ASSERT_EQ(x11["found"], true) << x11;
  auto states = x11["states"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end()) << x11;
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), states.end());
  EXPECT_EQ(x11["takes_input"], false);
  EXPECT_EQ(x11["depth"], 32) << "a window with an alpha channel";
}

}  // namespace
}  // namespace larkscrib::shell

namespace larkscrib::shell {
namespace {

// A page of the program that is led elsewhere: the window stays on its own page, no other page
// opens, and nothing outside the program's origin reaches a command. Each case ends once the
// shell has refused where the page led (it logs the refusal) and then the page has said where it
// is; a new window is decided before window.open returns, so that page says it at once.
TEST(GtkShell, PagesOutsideTheProgramsOriginNeverReachACommand) {
  const std::string data_page = std::string("data:text/html,") + ForeignSite::kPage;
  const std::string data_image =
      std::string("data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg'>") +
      ForeignSite::kPage + "</svg>";
  const auto go_to = [](const std::string& address) {
    return "location.href = " + nlohmann::json(address).dump();
  };
  using ForSite = std::function<std::string(const ForeignSite&)>;
  const auto fixed = [](std::string text) { return [text](const ForeignSite&) { return text; }; };
  const auto at_once = fixed("");
  struct Case {
    const char* name;
    ForSite lead_away;
    ForSite refusal;  // the start of the log line in which the shell refuses it, or none
  };
  const Case cases[] = {
      {"data address", fixed(go_to(data_page)), fixed("refused navigation to data:text/html,")},
      {"data image", fixed(go_to(data_image)), fixed("refused navigation to data:image/svg+xml,")},
      {"http address", [&](const ForeignSite& site) { return go_to(site.address("http")); },
       [](const ForeignSite& site) { return "refused navigation to " + site.address("http"); }},
      {"https address", [&](const ForeignSite& site) { return go_to(site.address("https")); },
       [](const ForeignSite& site) { return "refused navigation to " + site.address("https"); }},
      {"new window",
       fixed("window.__LARKSCRIB__.invoke('report', {at: location.href, opened: window.open(" +
             nlohmann::json(data_page).dump() + ") !== null})"),
       at_once},
      {"frame",
       [](const ForeignSite& site) {
         return "const f = document.createElement('iframe'); f.src = " +
                nlohmann::json(site.address("http")).dump() + "; document.body.appendChild(f)";
       },
       [](const ForeignSite& site) { return "refused navigation to " + site.address("http"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForeignSite site;
    const std::string lead_away = c.lead_away(site), refusal = c.refusal(site);
    auto outcome = run_isolated([&](const Report& report) {
      testing::LogEvents log;
      auto shell = reporting_shell(report);
      Shell* raw = shell.get();
      // Once refused, the page says where it is; its answer ends the scenario.
      log.on_line([raw, &refusal](const std::string& line) {
        if (refusal.empty() || !line.starts_with("warning " + refusal)) return;
        raw->main_loop().post([raw] {
          raw->eval("main", "window.__LARKSCRIB__.invoke('report', {at: location.href})");
        });
      });
      shell->set_command_handler([raw, report, &lead_away](Invoke call) {
        if (call.command != "report" && call.command != "probe") return false;
        auto args = std::get<nlohmann::json>(call.payload);
        report({{call.command, args}});
        call.resolver.resolve(nullptr);
        if (call.command == "report" && args.contains("ready")) raw->eval("main", lead_away);
        if (call.command == "report" && args.contains("at")) raw->exit(0);
        return true;
      });
      if (!shell->build_window(window("main", "index.html#settings"))) return 4;
      when_page_ready(*shell, "main", "window.__LARKSCRIB__.invoke('report', {ready: true});");
      run_to_exit(*shell);
    });
    ASSERT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_TRUE(reports_with(outcome, "probe").empty()) << reports_with(outcome, "probe")[0];
    auto at = reports_with(outcome, "report");
    ASSERT_FALSE(at.empty());
    EXPECT_THAT(at.back()["report"].value("at", ""),
                ::testing::StartsWith("larkscrib://localhost/"));
    EXPECT_FALSE(at.back()["report"].value("opened", false)) << "a window opened";
    EXPECT_EQ(site.stop(), 0) << "the window fetched a foreign address";
  }
}

}  // namespace
}  // namespace larkscrib::shell
