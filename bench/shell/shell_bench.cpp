// Whole-shell figures under the headless desktop (bench/shell/run.sh drives it):
//   shell_bench idle PAGE            one window of PAGE left alone 5 s (BENCH_SETTLE), then the
//                                    web process's wake-ups per second over 10 s (in all and by
//                                    thread name) and the PSS (all, and anonymous only), as JSON
//   shell_bench calls N              the settings window after N sequential page calls: PSS and
//                                    the web process's idle wake-ups afterwards (3 s later), and
//                                    the PSS again BENCH_SETTLE (30 s) after that
// For finding what wakes a page: BENCH_TRACE=1 lists the page's calls on standard error,
// BENCH_EVAL=script runs once 2 s into an idle run, BENCH_SHOT=file.png screenshots before the
// count.
//   shell_bench roundtrip            1,000 sequential page -> native -> page calls; prints the
//                                    median and p99 in milliseconds as JSON
//   shell_bench memory N [shot.png]  opens N windows of the embedded pages, waits until each has
//                                    rendered, and prints the PSS of this process and its web
//                                    engine processes; optionally screenshots the screen
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proc_stats.h"
#include "shell/gtk/gtk_shell.h"

namespace larkscrib::shell {
namespace {

using namespace std::chrono_literals;
using namespace larkscrib::bench;

WindowOptions page_window(std::string label, double width, double height) {
  WindowOptions options;
  options.label = label;
  options.url = "index.html#" + label;
  options.title = "LarkScrib " + label;
  options.width = width;
  options.height = height;
  return options;
}

WindowOptions indicator_window() {
  auto options = page_window("indicator", 200, 38);
  options.title = "";
  options.position = LogicalPoint{540, 662};
  options.resizable = false;
  options.decorated = false;
  options.transparent = true;
  options.always_on_top = true;
  options.focused = false;
  options.skip_taskbar = true;
  options.shadow = false;
  return options;
}

std::unique_ptr<Shell> make_shell() {
  static const AssetTable table = embedded_asset_table();
  auto made = make_gtk_shell(pages_from(table));
  if (!made) {
    std::cerr << made.error() << "\n";
    std::exit(1);
  }
  return std::move(*made);
}

// Asks the page, until it answers, to run `script` once its root element has rendered.
void when_rendered(Shell& shell, const std::string& label, const std::string& script) {
  std::thread([&shell, label, script] {
    for (int i = 0; i < 300; ++i) {
      shell.eval(label, R"(if (!window.__asked) { window.__asked = true;
        const go = () => document.getElementById("root").innerText ? ()" +
                            script + R"()() : setTimeout(go, 50); go(); })");
      std::this_thread::sleep_for(100ms);
    }
  }).detach();
}

// Each page call is sent as soon as the previous answer arrives, so the time between two
// arrivals on the native side is one page -> native -> page round trip (plus the page's turn),
// timed with the steady clock rather than the page's coarsened timer.
int roundtrip() {
  constexpr int kWarmUp = 100, kCalls = 1000;
  auto shell = make_shell();
  Shell* raw = shell.get();
  auto arrivals = std::make_shared<std::vector<std::chrono::steady_clock::time_point>>();
  shell->set_command_handler([raw, arrivals](Invoke call) {
    if (call.command != "ping") return false;
    arrivals->push_back(std::chrono::steady_clock::now());
    call.resolver.resolve(std::get<nlohmann::json>(call.payload));
    if (arrivals->size() < kWarmUp + kCalls + 1) return true;
    std::vector<double> ms;
    for (std::size_t i = kWarmUp + 1; i < arrivals->size(); ++i) {
      ms.push_back(
          std::chrono::duration<double, std::milli>((*arrivals)[i] - (*arrivals)[i - 1]).count());
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
    std::cout << nlohmann::json{{"calls", ms.size()},
                                {"median_ms", at(0.5)},
                                {"p99_ms", at(0.99)},
                                {"max_ms", ms.back()}}
              << std::endl;
    raw->exit(0);
    return true;
  });
  if (!shell->build_window(page_window("settings", 640, 480))) return 1;
  when_rendered(*shell, "settings", R"(async () => {
    const bridge = window.__LARKSCRIB__;
    for (let i = 0; ; ++i) await bridge.invoke("ping", { i, text: "recording-state-changed" });
  })");
  std::fflush(stdout);
  _exit(shell->run());
}

// The PSS of this process and its web engine processes: the total and each process's share.
nlohmann::json tree_memory() {
  nlohmann::json processes = nlohmann::json::object();
  long total = 0;
  for (pid_t pid : process_tree(getpid())) {
    long kib = pss_kib(pid);
    total += kib;
    processes[process_name(pid)] = {{"pss_kib", kib},
                                    {"anon_kib", rollup_kib(pid, "Pss_Anon:")},
                                    {"file_kib", rollup_kib(pid, "Pss_File:")}};
  }
  return {{"pss_mib", total / 1024.0}, {"processes", processes}};
}

int memory(int windows, const char* screenshot) {
  auto shell = make_shell();
  Shell* raw = shell.get();
  const std::vector<WindowOptions> all = {page_window("settings", 640, 480),
                                          page_window("history", 500, 600), indicator_window()};
  auto rendered = std::make_shared<int>(0);
  shell->set_command_handler([raw, rendered, windows, screenshot](Invoke call) {
    if (call.command != "rendered") return false;
    call.resolver.resolve(nullptr);
    if (++*rendered < windows) return true;
    std::thread([raw, screenshot] {
      std::this_thread::sleep_for(3s);  // let the engine settle after loading
      if (screenshot) std::system((std::string("import -window root ") + screenshot).c_str());
      std::cout << tree_memory() << std::endl;
      raw->exit(0);
    }).detach();
    return true;
  });
  for (int i = 0; i < windows; ++i) {
    if (!shell->build_window(all[i])) return 1;
    when_rendered(*shell, all[i].label, R"(() => window.__LARKSCRIB__.invoke("rendered"))");
  }
  if (windows == 0) {
    std::thread([raw] {
      std::this_thread::sleep_for(2s);
      std::cout << nlohmann::json{{"pss_mib", pss_kib(getpid()) / 1024.0}} << std::endl;
      raw->exit(0);
    }).detach();
  }
  std::fflush(stdout);
  _exit(shell->run());
}

const nlohmann::json kSettings = {{"hotkey", "Ctrl+Shift+Space"},
                                  {"recording_mode", "toggle"},
                                  {"auto_silence_duration_ms", 2000},
                                  {"auto_paste", false},
                                  {"paste_to_original_window", false},
                                  {"cancel_hotkey", "Escape"},
                                  {"ptt_hotkey", ""},
                                  {"history_enabled", false},
                                  {"max_history_entries", 100},
                                  {"max_recording_duration_secs", 120},
                                  {"launch_at_login", false},
                                  {"language", "en"},
                                  {"strict_language", false},
                                  {"custom_api_url", nullptr},
                                  {"show_recording_overlay", true},
                                  {"completion_notification", true},
                                  {"initial_prompt", nullptr},
                                  {"onboarding_completed", true}};

// Answers what the pages ask of the program, as the dispatcher would; `on_call` sees each call.
void answer_pages(Shell& shell, std::function<void(const std::string&)> on_call) {
  shell.set_command_handler([on_call](Invoke call) {
    const std::string& cmd = call.command;
    if (std::getenv("BENCH_TRACE")) std::cerr << "call " << cmd << "\n";
    if (cmd == "get_settings") {
      call.resolver.resolve(kSettings);
    } else if (cmd == "suspend_hotkeys" || cmd == "resume_hotkeys" || cmd == "calls_done") {
      call.resolver.resolve(nullptr);
    } else {
      return false;
    }
    on_call(cmd);
    return true;
  });
}

WindowOptions window_for(const std::string& label) {
  return label == "indicator" ? indicator_window() : page_window(label, 640, 480);
}

// One window of the page `label`, left alone: nothing is evaluated in the page, so whatever
// wakes the web process is the page's own doing.
int idle(const std::string& label) {
  auto shell = make_shell();
  Shell* raw = shell.get();
  answer_pages(*shell, [](const std::string&) {});
  if (!shell->build_window(window_for(label))) return 1;
  std::thread([raw, label] {
    std::this_thread::sleep_for(2s);
    if (const char* script = std::getenv("BENCH_EVAL")) raw->eval(label, script);
    std::this_thread::sleep_for(settle_time(5) - 2s);
    if (const char* shot = std::getenv("BENCH_SHOT")) {
      std::system((std::string("import -window root ") + shot).c_str());
    }
    WebWakeups wakeups = web_wakeups(getpid(), 10);
    std::cout << nlohmann::json{{"page", label},
                                {"settle_s", settle_time(5).count()},
                                {"web_wakeups_per_s", wakeups.per_second},
                                {"web_wakeups_by_thread", wakeups.by_thread},
                                {"pss_mib", tree_pss_kib(getpid()) / 1024.0},
                                {"anon_mib", tree_rollup_kib(getpid(), "Pss_Anon:") / 1024.0}}
              << std::endl;
    raw->exit(0);
  }).detach();
  std::fflush(stdout);
  _exit(shell->run());
}

// The settings window after `count` page calls, one after another, then 3 s to settle; its memory
// again once left alone for BENCH_SETTLE (30 s) more.
int calls(int count) {
  auto shell = make_shell();
  Shell* raw = shell.get();
  auto started = std::make_shared<bool>(false);
  answer_pages(*shell, [raw, started, count](const std::string& cmd) {
    if (cmd == "get_settings" && !*started) {
      *started = true;
      raw->eval("settings", "(async () => { for (let i = 0; i < " + std::to_string(count) +
                                "; ++i) await window.__LARKSCRIB__.invoke(\"get_settings\");"
                                " window.__LARKSCRIB__.invoke(\"calls_done\"); })()");
    }
    if (cmd != "calls_done") return;
    std::thread([raw] {
      std::this_thread::sleep_for(3s);
      nlohmann::json figures = tree_memory();
      figures["anon_mib"] = tree_rollup_kib(getpid(), "Pss_Anon:") / 1024.0;
      WebWakeups wakeups = web_wakeups(getpid(), 10);
      figures["web_wakeups_per_s"] = wakeups.per_second;
      figures["web_wakeups_by_thread"] = wakeups.by_thread;
      // Once more after the engine has collected what the calls left (its full collection comes
      // some 20 s after the first).
      std::this_thread::sleep_for(settle_time(30));
      figures["late_pss_mib"] = tree_pss_kib(getpid()) / 1024.0;
      figures["late_anon_mib"] = tree_rollup_kib(getpid(), "Pss_Anon:") / 1024.0;
      std::cout << figures << std::endl;
      raw->exit(0);
    }).detach();
  });
  if (!shell->build_window(page_window("settings", 640, 480))) return 1;
  std::fflush(stdout);
  _exit(shell->run());
}

}  // namespace
}  // namespace larkscrib::shell

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "roundtrip") return larkscrib::shell::roundtrip();
  if (mode == "memory" && argc > 2) {
    return larkscrib::shell::memory(std::atoi(argv[2]), argc > 3 ? argv[3] : nullptr);
  }
  if (mode == "idle" && argc > 2) return larkscrib::shell::idle(argv[2]);
  if (mode == "calls" && argc > 2) return larkscrib::shell::calls(std::atoi(argv[2]));
  std::cerr << "usage: shell_bench roundtrip | memory N [screenshot.png] | idle PAGE | calls N\n";
  return 2;
}
