// The built program when its X server goes away: it says so and exits in order, with a failure
// code and without a crash, and the settings it had stored are intact.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fakes/temp_folder.h"
#include "integration/support/poll.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Everything written to the files of `folder` so far.
std::string logged(const fs::path& folder) {
  std::string text;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) text += read_all(entry.path());
  return text;
}

// Starts `argv` with `extra_env` added, its output in `output` and, when given, `fd3` as its
// descriptor 3.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
            const fs::path& output, int fd3 = -1) {
  std::vector<std::string> variables(extra_env);
  for (char** at = environ; *at; ++at) variables.emplace_back(*at);
  std::vector<char*> env, args;
  for (auto& variable : variables) env.push_back(variable.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_copy(argv);
  for (auto& argument : argv_copy) args.push_back(argument.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  pid_t pid = -1;
  posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The wait status, or none when the process has not ended within the hang guard's time.
std::optional<int> wait_status(pid_t pid) {
  int status = 0;
  if (!larkscrib::testing::poll_until([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    return std::nullopt;
  }
  return status;
}

TEST(XServerGone, TheProgramSaysSoAndExitsInOrderKeepingItsSettings) {
  ASSERT_TRUE(std::getenv("HL_RUN")) << "run inside tests/headless/run.sh";
  larkscrib::testing::TempFolder home;
  const fs::path config = home.path() / "config", runtime = home.path() / "runtime",
                 logs = home.path() / "appdata" / "LarkScrib" / "logs";
  fs::create_directories(config / "app.larkscrib");
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::string settings = R"({"app_settings": {"onboarding_completed": true}})";
  std::ofstream(config / "app.larkscrib" / "settings.json") << settings;

  // An X server of the test's own, on a free display; the desktop's one stays up for the other
  // tests.
  int display_pipe[2];
  ASSERT_EQ(pipe(display_pipe), 0);
  const pid_t xvfb =
      spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp"}, {},
            home.path() / "xvfb.txt", display_pipe[1]);
  close(display_pipe[1]);
  ASSERT_GT(xvfb, 0);
  char number[16] = {};
  const ssize_t got = read(display_pipe[0], number, sizeof number - 1);
  close(display_pipe[0]);
  ASSERT_GT(got, 0) << read_all(home.path() / "xvfb.txt");
  const std::string display = ":" + std::to_string(std::atoi(number));

  const pid_t program = spawn(
      {LARKSCRIB_PROGRAM},
      {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + config.string(),
       "XDG_RUNTIME_DIR=" + runtime.string(), "APPDATA=" + (home.path() / "appdata").string()},
      home.path() / "output.txt");
  ASSERT_GT(program, 0);
  // Running its event loop once set up, which it says in its log.
  const bool set_up = larkscrib::testing::poll_until([&] {
    return logged(logs).find("INFO setup complete") != std::string::npos ||
           waitpid(program, nullptr, WNOHANG) == program;
  });
  const bool ran = set_up && logged(logs).find("INFO setup complete") != std::string::npos;
  if (!ran) {
    kill(program, SIGKILL);
    kill(xvfb, SIGKILL);
    waitpid(program, nullptr, 0);
    waitpid(xvfb, nullptr, 0);
  }
  ASSERT_TRUE(ran) << read_all(home.path() / "output.txt");

  kill(xvfb, SIGKILL);
  waitpid(xvfb, nullptr, 0);
  const auto status = wait_status(program);
  if (!status) {
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
  }
  const std::string output = read_all(home.path() / "output.txt"), log = logged(logs);
  ASSERT_TRUE(status.has_value()) << "the program ran on without its display\n" << output;
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << output;
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_THAT(log, HasSubstr("ERROR lost the connection to the X display " + display)) << output;
  EXPECT_EQ(read_all(config / "app.larkscrib" / "settings.json"), settings);
}

}  // namespace
