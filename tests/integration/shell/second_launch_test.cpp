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
#include <thread>
#include <vector>

#include "fakes/second_user.h"
#include "fakes/temp_folder.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

pid_t launch(const std::string& output, char** environment = environ) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char* argv[] = {const_cast<char*>(LARKSCRIB_PROGRAM), const_cast<char*>("--ignored"), nullptr};
  pid_t pid = -1;
  posix_spawn(&pid, LARKSCRIB_PROGRAM, &actions, nullptr, argv, environment);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit code, or none when the process has not ended within `limit`.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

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

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SecondLaunch, EndsWithZeroAndTheRunningInstanceShowsNothing) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* run = std::getenv("HL_RUN");
  ASSERT_TRUE(runtime && run) << "run inside tests/headless/run.sh";
  const std::string dir = run;
  auto socket = std::filesystem::path(runtime) / "larkscrib.sock";
  // Onboarding done, so that the running instance itself opens no window.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(config);
  std::filesystem::create_directories(std::filesystem::path(config) / "app.larkscrib");
  std::ofstream(std::filesystem::path(config) / "app.larkscrib" / "settings.json")
      << R"({"app_settings": {"onboarding_completed": true}})";

  // An earlier run ended by a signal leaves its socket behind; the first launch must not be
  // mistaken as ready by it.
  std::filesystem::remove(socket);
  pid_t first = launch(dir + "/first.log");
  ASSERT_GT(first, 0);
  for (int i = 0; i < 250 && !std::filesystem::exists(socket); ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(socket)) << read_all(dir + "/first.log");

  pid_t second = launch(dir + "/second.log");
  auto second_exit = wait_exit(second, 10s);
  ASSERT_TRUE(second_exit.has_value()) << "the second launch did not end";
  EXPECT_EQ(*second_exit, 0) << read_all(dir + "/second.log");
  EXPECT_NE(read_all(dir + "/second.log").find("another instance is running"), std::string::npos);

  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(wait_exit(first, 0ms).has_value()) << "the running instance ended";
  EXPECT_EQ(visible_windows(first), 0);
  EXPECT_EQ(read_all(dir + "/first.log").find("ERROR"), std::string::npos);

  kill(first, SIGTERM);
  wait_exit(first, 5s);
  // Its successor takes over the lock and the socket.
  pid_t next = launch(dir + "/next.log");
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(wait_exit(next, 0ms).has_value()) << read_all(dir + "/next.log");
  kill(next, SIGTERM);
  wait_exit(next, 5s);
}

// Without a session runtime folder, the lock and socket live in a folder of the user's in the
// temporary folder; one that another user made first is refused, and the program ends.
TEST(SecondLaunch, AFallbackFolderOfAnotherUserStopsTheProgram) {
  larkscrib::testing::SecondUser other;
  if (!other.available()) GTEST_SKIP() << larkscrib::testing::SecondUser::unavailable_reason();
  const char* run = std::getenv("HL_RUN");
  ASSERT_TRUE(run) << "run inside tests/headless/run.sh";
  larkscrib::testing::TempFolder tmp;
  ::chmod(tmp.path().c_str(), 01777);
  const auto planted = tmp.path() / ("larkscrib-" + std::to_string(::geteuid()));
  ASSERT_TRUE(other.run("mkdir -m 0777 " + planted.string()));

  std::vector<std::string> variables;
  for (char** at = environ; *at; ++at) {
    std::string variable = *at;
    if (!variable.starts_with("XDG_RUNTIME_DIR=") && !variable.starts_with("TMPDIR=")) {
      variables.push_back(variable);
    }
  }
  variables.push_back("TMPDIR=" + tmp.path().string());
  std::vector<char*> environment;
  for (auto& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  const std::string log = std::string(run) + "/planted.log";
  pid_t program = launch(log, environment.data());
  auto code = wait_exit(program, 10s);
  if (!code) {
    kill(program, SIGTERM);
    wait_exit(program, 5s);
  }

  ASSERT_TRUE(code.has_value()) << "the program ran with a folder another user controls";
  EXPECT_EQ(*code, 101);
  EXPECT_NE(read_all(log).find("refusing the private folder " + planted.string() + ": "),
            std::string::npos)
      << read_all(log);
  EXPECT_FALSE(std::filesystem::exists(planted / "larkscrib.sock"));
}

}  // namespace
