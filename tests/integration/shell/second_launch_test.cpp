// The built program under the headless desktop: a second launch hands over to the first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fakes/second_user.h"
#include "fakes/temp_folder.h"
#include "integration/support/poll.h"
#include "integration/support/program_errors.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using larkscrib::testing::errors_besides_the_update_check;
using larkscrib::testing::poll_until;

// This process's environment with the variables named in `replaced` set anew (an empty value
// leaves one out).
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& replaced) {
  std::vector<std::string> variables;
  for (char** at = environ; *at; ++at) {
    const std::string variable = *at;
    bool kept = true;
    for (const auto& [name, value] : replaced) kept &= !variable.starts_with(name + "=");
    if (kept) variables.push_back(variable);
  }
  for (const auto& [name, value] : replaced) {
    if (!value.empty()) variables.push_back(name + "=" + value);
  }
  return variables;
}

pid_t launch(const fs::path& output, std::vector<std::string> variables) {
  std::vector<char*> environment;
  for (auto& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char* argv[] = {const_cast<char*>(LARKSCRIB_PROGRAM), const_cast<char*>("--ignored"), nullptr};
  pid_t pid = -1;
  posix_spawn(&pid, LARKSCRIB_PROGRAM, &actions, nullptr, argv, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A fresh folder in /tmp, removed with everything in it.
class SystemTempFolder {
 public:
  SystemTempFolder() {
    std::string name = "/tmp/larkscrib-test-XXXXXX";
    if (::mkdtemp(name.data())) path_ = name;
  }
  ~SystemTempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  SystemTempFolder(const SystemTempFolder&) = delete;
  SystemTempFolder& operator=(const SystemTempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A launched program, which ends with the test at the latest.
class Process {
 public:
  explicit Process(pid_t pid) : pid_(pid) {}
  ~Process() {
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool ended() {
    int status = 0;
    if (!code_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return code_.has_value();
  }
  // The exit code once it has ended (-1 for a signal), or none when it still runs after the
  // hang guard's time.
  std::optional<int> wait_exit() {
    poll_until([&] { return ended(); });
    return code_;
  }

 private:
  pid_t pid_;
  std::optional<int> code_;
};

// Mapped top-level windows of the process, as the X server lists them.
int visible_windows(pid_t pid) {
  auto command =
      "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null | wc -l";
  FILE* pipe = popen(command.c_str(), "r");
  int count = -1;
  if (pipe && fscanf(pipe, "%d", &count) != 1) count = -1;
  if (pipe) pclose(pipe);
  return count;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Folders of the program's own, shared by its launches and by nothing else: configuration with
// onboarding done (so that the running instance itself opens no window), state, and the runtime
// folder with the single-instance lock and socket.
class Home {
 public:
  Home() {
    fs::create_directories(config() / "app.larkscrib");
    std::ofstream(config() / "app.larkscrib" / "settings.json")
        << R"({"app_settings": {"onboarding_completed": true}})";
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all);
  }
  fs::path config() const { return folder_.path() / "config"; }
  fs::path runtime() const { return folder_.path() / "runtime"; }
  fs::path output(const std::string& launch) const { return folder_.path() / (launch + ".log"); }

  pid_t launch(const std::string& name) const {
    const char* desktop_runtime = std::getenv("XDG_RUNTIME_DIR");
    return ::launch(
        output(name),
        environment_with(
            {{"XDG_CONFIG_HOME", config().string()},
             {"XDG_STATE_HOME", (folder_.path() / "state").string()},
             {"XDG_RUNTIME_DIR", runtime().string()},
             {"PULSE_SERVER",
              std::string("unix:") + (desktop_runtime ? desktop_runtime : "") + "/pulse/native"}}));
  }
  std::string said(const std::string& launch) const { return read_all(output(launch)); }

 private:
  larkscrib::testing::TempFolder folder_;
};

TEST(SecondLaunch, EndsWithZeroAndTheRunningInstanceShowsNothing) {
  ASSERT_TRUE(std::getenv("HL_RUN")) << "run inside tests/headless/run.sh";
  const Home home;
  Process first(home.launch("first"));
  ASSERT_GT(first.pid(), 0);
  // Set up, and so past taking the instance: its socket listens.
  ASSERT_TRUE(poll_until([&] {
    return home.said("first").find("setup complete") != std::string::npos || first.ended();
  }));
  ASSERT_NE(home.said("first").find("setup complete"), std::string::npos) << home.said("first");

  // Each later launch hands over and ends with 0 once the running instance has taken the
  // handover on its event loop; the loop has come round again between the two, so whatever
  // the first handover made it show would be on the screen by the end of the second.
  for (const char* later : {"second", "third"}) {
    SCOPED_TRACE(later);
    Process launched(home.launch(later));
    ASSERT_GT(launched.pid(), 0);
    const auto code = launched.wait_exit();
    ASSERT_TRUE(code.has_value()) << "the later launch did not end";
    EXPECT_EQ(*code, 0) << home.said(later);
    EXPECT_NE(home.said(later).find("another instance is running"), std::string::npos);
  }
  EXPECT_EQ(visible_windows(first.pid()), 0);
  EXPECT_EQ(errors_besides_the_update_check(home.said("first")), std::vector<std::string>{})
      << home.said("first");

  // It ran on until it was asked to end.
  kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait_exit(), std::optional<int>(0)) << home.said("first");
  EXPECT_NE(home.said("first").find("SIGTERM received: shutting down"), std::string::npos)
      << "the running instance ended before it was asked to\n"
      << home.said("first");

  // Its successor takes over the lock and the socket: it sets up, and runs until asked to end.
  Process next(home.launch("next"));
  ASSERT_GT(next.pid(), 0);
  ASSERT_TRUE(poll_until([&] {
    return home.said("next").find("setup complete") != std::string::npos || next.ended();
  }));
  EXPECT_NE(home.said("next").find("setup complete"), std::string::npos) << home.said("next");
  kill(next.pid(), SIGTERM);
  EXPECT_EQ(next.wait_exit(), std::optional<int>(0)) << home.said("next");
  EXPECT_NE(home.said("next").find("SIGTERM received: shutting down"), std::string::npos)
      << home.said("next");
}

// Without a session runtime folder, the lock and socket live in a folder of the user's in the
// temporary folder; one that another user made first is refused, and the program ends.
TEST(SecondLaunch, AFallbackFolderOfAnotherUserStopsTheProgram) {
  larkscrib::testing::SecondUser other;
  if (!other.available()) GTEST_SKIP() << larkscrib::testing::SecondUser::unavailable_reason();
  ASSERT_TRUE(std::getenv("HL_RUN")) << "run inside tests/headless/run.sh";
  // The other user must reach the shared folder: it lies in the machine's own temporary folder,
  // not in the test's run folder, which is this user's alone.
  larkscrib::testing::TempFolder home;
  const SystemTempFolder tmp;
  ::chmod(tmp.path().c_str(), 01777);
  const auto planted = tmp.path() / ("larkscrib-" + std::to_string(::geteuid()));
  ASSERT_TRUE(other.run("mkdir -m 0777 " + planted.string()));

  const fs::path log = home.path() / "planted.log";
  Process program(
      launch(log, environment_with({{"XDG_RUNTIME_DIR", ""},
                                    {"TMPDIR", tmp.path().string()},
                                    {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                    {"XDG_STATE_HOME", (home.path() / "state").string()}})));
  ASSERT_GT(program.pid(), 0);
  const auto code = program.wait_exit();

  ASSERT_TRUE(code.has_value()) << "the program ran with a folder another user controls";
  EXPECT_EQ(*code, 101);
  EXPECT_NE(read_all(log).find("refusing the private folder " + planted.string() + ": "),
            std::string::npos)
      << read_all(log);
  EXPECT_FALSE(fs::exists(planted / "larkscrib.sock"));
}

}  // namespace
