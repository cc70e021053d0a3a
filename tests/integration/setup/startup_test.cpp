// The built program starting in the headless desktop with a data folder of its own: what the
// setup hook leaves behind on a first run and on later runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../hotkey/x11_desktop.h"
#include "fakes/temp_folder.h"
#include "integration/support/poll.h"
#include "integration/support/program_errors.h"

// Xlib defines names (None, Status) that clash with gtest's, so it comes last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using larkscrib::testing::errors_besides_the_update_check;
using larkscrib::testing::OtherClient;
using larkscrib::testing::poll_until;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_all(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string run_output(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  return output;
}

// The names of the process's mapped top-level windows.
std::vector<std::string> visible_window_names(pid_t pid) {
  std::vector<std::string> names;
  std::istringstream ids(
      run_output("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
  std::string id;
  while (ids >> id) {
    std::string name = run_output("xdotool getwindowname " + id + " 2>/dev/null");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

// Whether the process's tray item has registered with the headless desktop's watcher.
bool tray_registered(pid_t pid) {
  const char* log = std::getenv("HL_SNI_LOG");
  if (!log) return false;
  const std::string mine = "-" + std::to_string(pid) + "-";
  std::istringstream lines(read_all(log));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("RegisterStatusNotifierItem from ") != std::string::npos &&
        line.find(mine) != std::string::npos) {
      return true;
    }
  }
  return false;
}

struct Key {
  unsigned long keysym;
  unsigned modifiers;
};
constexpr Key kMain{XK_space, ControlMask | ShiftMask};   // "Ctrl+Shift+Space"
constexpr Key kPushToTalk{XK_p, ControlMask | Mod1Mask};  // "Ctrl+Alt+P"

// Whether some client holds the key: another client's grab of it is refused.
bool held(OtherClient& probe, Key key) {
  if (!probe.grab(key.keysym, key.modifiers)) return true;
  probe.ungrab(key.keysym, key.modifiers);
  return false;
}

// A fresh home for one run of the program: configuration (with the data folder and the
// autostart folder), state (with the log) and runtime (with the single-instance lock and the
// recording) folders of its own, so that it shares nothing with other tests' programs.
class ProgramRun {
 public:
  ProgramRun() {
    if (!std::getenv("HL_RUN")) throw std::runtime_error("run inside tests/headless/run.sh");
    for (const char* sub : {"config", "state", "runtime"}) fs::create_directories(root_ / sub);
    fs::permissions(runtime(), fs::perms::owner_all);
  }
  ~ProgramRun() { stop(); }

  fs::path config() const { return root_ / "config"; }
  fs::path runtime() const { return root_ / "runtime"; }
  fs::path data() const { return config() / "app.larkscrib"; }
  fs::path autostart_entry() const { return config() / "autostart" / "larkscrib.desktop"; }

  void store_settings(const nlohmann::json& settings) {
    write_all(data() / "settings.json", nlohmann::json{{"app_settings", settings}}.dump());
  }

  void start() {
    std::vector<std::string> env;
    const char* desktop_runtime = std::getenv("XDG_RUNTIME_DIR");
    for (char** entry = environ; *entry; ++entry) {
      std::string text = *entry;
      if (text.starts_with("XDG_CONFIG_HOME=") || text.starts_with("XDG_STATE_HOME=") ||
          text.starts_with("XDG_RUNTIME_DIR=")) {
        continue;
      }
      env.push_back(text);
    }
    env.push_back("XDG_CONFIG_HOME=" + config().string());
    env.push_back("XDG_STATE_HOME=" + (root_ / "state").string());
    env.push_back("XDG_RUNTIME_DIR=" + runtime().string());
    // The desktop's sound server, found without its runtime folder.
    if (desktop_runtime)
      env.push_back("PULSE_SERVER=unix:" + std::string(desktop_runtime) + "/pulse/native");
    std::vector<char*> envp;
    for (auto& text : env) envp.push_back(text.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = (root_ / "output.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(LARKSCRIB_PROGRAM), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, LARKSCRIB_PROGRAM, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // Stops the program, by force when it does not end in order.
  void stop() {
    if (running()) {
      kill(pid_, SIGTERM);
      if (!poll_until([&] { return !running(); })) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    pid_ = -1;
  }

  // Whether it runs; an ended program is reaped once, so its number is never reused here.
  bool running() const {
    if (pid_ <= 0 || ended_) return false;
    ended_ = waitpid(pid_, nullptr, WNOHANG) == pid_;
    return !ended_;
  }
  pid_t pid() const { return pid_; }

  // The program's log file and its standard output and error.
  std::string log() const {
    std::string text = read_all(root_ / "output.log");
    std::error_code ec;
    for (const auto& file : fs::directory_iterator(root_ / "state" / "LarkScrib" / "logs", ec)) {
      text += read_all(file.path());
    }
    return text;
  }

  // Waits until the setup hook has done all it does at start-up, which the program says once
  // the display has been sent all it asked for, and the tray item has registered.
  void wait_until_set_up() {
    ASSERT_TRUE(poll_until([&] {
      return log().find("INFO setup complete") != std::string::npos || !running();
    })) << log();
    ASSERT_TRUE(running()) << log();
    ASSERT_TRUE(poll_until([&] { return tray_registered(pid_); })) << log();
  }

 private:
  larkscrib::testing::TempFolder folder_;
  fs::path root_ = folder_.path();
  pid_t pid_ = -1;
  mutable bool ended_ = false;
};

nlohmann::json completed_settings() {
  return {
      {"hotkey", "Ctrl+Shift+Space"}, {"ptt_hotkey", "Ctrl+Alt+P"}, {"onboarding_completed", true}};
}

TEST(Startup, FirstRunOpensOnlyTheOnboardingWindowAndRegistersNoHotkey) {
  ProgramRun program;
  program.start();
  program.wait_until_set_up();
  // The set-up has shown every window it opens; the X server maps them in the order asked.
  ASSERT_TRUE(poll_until([&] { return !visible_window_names(program.pid()).empty(); }))
      << program.log();
  EXPECT_EQ(visible_window_names(program.pid()), std::vector<std::string>{"Welcome to LarkScrib"});

  OtherClient probe;
  EXPECT_FALSE(held(probe, kMain));
  EXPECT_FALSE(held(probe, Key{XK_Escape, 0}));
  EXPECT_FALSE(fs::exists(program.data() / "settings.json"));
  EXPECT_EQ(errors_besides_the_update_check(program.log()), std::vector<std::string>{})
      << program.log();
}

TEST(Startup, LaterRunRegistersTheHotkeysShowsTheTrayAndOpensNoWindow) {
  ProgramRun program;
  program.store_settings(completed_settings());
  program.start();
  program.wait_until_set_up();
  OtherClient probe;
  EXPECT_TRUE(held(probe, kMain) && held(probe, kPushToTalk)) << program.log();
  EXPECT_FALSE(held(probe, Key{XK_Escape, 0}));  // the cancel key only while recording
  // Anything the set-up showed, the X server had been asked to map before "setup complete".
  EXPECT_TRUE(visible_window_names(program.pid()).empty());
  EXPECT_TRUE(program.running());
}

TEST(Startup, MainHotkeyTakenByAnotherClientIsLoggedAndPushToTalkStillRegistered) {
  OtherClient other;
  ASSERT_TRUE(other.grab(kMain.keysym, kMain.modifiers));
  ProgramRun program;
  program.store_settings(completed_settings());
  program.start();
  program.wait_until_set_up();
  EXPECT_NE(program.log().find("ERROR Failed to register global hotkey 'Ctrl+Shift+Space': "),
            std::string::npos)
      << program.log();
  OtherClient probe;
  EXPECT_TRUE(held(probe, kPushToTalk));
  EXPECT_TRUE(program.running());
  other.ungrab(kMain.keysym, kMain.modifiers);
}

TEST(Startup, LaunchAtLoginEntryFollowsTheSettingAtStartUp) {
  {
    ProgramRun program;
    auto settings = completed_settings();
    settings["launch_at_login"] = true;
    program.store_settings(settings);
    program.start();
    program.wait_until_set_up();
    ASSERT_TRUE(fs::exists(program.autostart_entry())) << program.log();
    const std::string entry = read_all(program.autostart_entry());
    const std::string program_path = fs::canonical(LARKSCRIB_PROGRAM).string();
    EXPECT_NE(entry.find("\nExec=\"" + program_path + "\"\n"), std::string::npos) << entry;
  }
  {
    ProgramRun program;
    write_all(program.autostart_entry(), "[Desktop Entry]\nType=Application\nExec=/old\n");
    program.store_settings(completed_settings());  // launch at login off
    program.start();
    program.wait_until_set_up();
    EXPECT_FALSE(fs::exists(program.autostart_entry())) << program.log();
  }
}

TEST(Startup, LeftoverRecordingFileIsGoneAfterStartUp) {
  ProgramRun program;
  // The program keeps its recording in the user's private runtime folder.
  const fs::path leftover = program.runtime() / "larkscrib-recording.wav";
  write_all(leftover, "RIFF");
  program.store_settings(completed_settings());
  program.start();
  program.wait_until_set_up();
  EXPECT_FALSE(fs::exists(leftover));
}

}  // namespace
