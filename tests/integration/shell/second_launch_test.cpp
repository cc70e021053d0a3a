// The built program under the headless desktop: a second launch hands over to the first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

pid_t launch(const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char* argv[] = {const_cast<char*>(LARKSCRIB_PROGRAM), const_cast<char*>("--ignored"), nullptr};
  pid_t pid = -1;
  posix_spawn(&pid, LARKSCRIB_PROGRAM, &actions, nullptr, argv, environ);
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

}  // namespace
