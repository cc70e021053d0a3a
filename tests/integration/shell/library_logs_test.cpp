// The built program under the headless desktop: what the desktop libraries report lands in the
// program's own log file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fakes/temp_folder.h"
#include "integration/support/poll.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The program with `extra` in place of this process's variables of the same names, its output in
// `output`.
pid_t launch(const std::vector<std::string>& extra, const fs::path& output) {
  std::vector<std::string> variables(extra);
  for (char** at = environ; *at; ++at) {
    const std::string variable = *at;
    bool replaced = false;
    for (const auto& mine : extra)
      replaced |= variable.starts_with(mine.substr(0, mine.find('=') + 1));
    if (!replaced) variables.push_back(variable);
  }
  std::vector<char*> env;
  for (auto& variable : variables) env.push_back(variable.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char* argv[] = {const_cast<char*>(LARKSCRIB_PROGRAM), nullptr};
  pid_t pid = -1;
  posix_spawn(&pid, LARKSCRIB_PROGRAM, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Everything written to the log folder's files so far.
std::string logged(const fs::path& folder) {
  std::string text;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    std::ifstream in(entry.path());
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

TEST(LibraryLogs, AMessageOfGtkReachesTheLogFile) {
  ASSERT_TRUE(std::getenv("HL_RUN")) << "run inside tests/headless/run.sh";
  larkscrib::testing::TempFolder appdata;
  const fs::path logs = appdata.path() / "LarkScrib" / "logs", runtime = appdata.path() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  // GTK reports a module it cannot load through GLib's logging as it starts. The program's
  // folders are its own: it shares no instance lock or settings with other tests.
  const pid_t program =
      launch({"APPDATA=" + appdata.path().string(),
              "XDG_CONFIG_HOME=" + (appdata.path() / "config").string(),
              "XDG_RUNTIME_DIR=" + runtime.string(), "GTK_MODULES=larkscrib-no-such-module"},
             appdata.path() / "output.txt");
  ASSERT_GT(program, 0);

  const bool found = larkscrib::testing::poll_until(
      [&] { return logged(logs).find("larkscrib-no-such-module") != std::string::npos; });
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  const std::string text = logged(logs);
  ASSERT_TRUE(found) << text;
  const auto line_start = text.rfind('\n', text.find("larkscrib-no-such-module")) + 1;
  const std::string line = text.substr(line_start, text.find('\n', line_start) - line_start);
  EXPECT_NE(line.find("Z  INFO Failed to load module"), std::string::npos) << line;
  EXPECT_NE(line.find("domain=Gtk"), std::string::npos) << line;
}

}  // namespace
