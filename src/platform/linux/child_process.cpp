/*
 * Runs a program found through PATH and returns what it wrote to standard output. The output
 * travels through a pipe that is drained to its end before the child is reaped; the child's
 * standard input and error are /dev/null.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace larkscrib::platform {
namespace {

// Takes the error as an argument because posix_spawnp returns its code instead of setting errno.
std::string errno_text(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// Reads until end of file; the child's pipe end must be closed already.
std::string read_all(int fd) {
  std::string output;
  std::array<char, 4096> buffer;
  for (;;) {
    ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      output.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return output;
    }
  }
}

}  // namespace

Result<std::string> run_capturing_output(const std::string& program,
                                         const std::vector<std::string>& args) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 makes on
  // standard output does not inherit the flag and stays open.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(errno_text("pipe", errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must go before reading, or the pipe would never report end of file.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return fail(errno_text(program.c_str(), spawned));
  }

  // Read before waiting: a child that fills the pipe blocks until someone drains it and would
  // never exit.
  std::string output = read_all(pipe_fds[0]);
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_text("waitpid", errno));
  }
  // posix_spawnp reports a missing program only through the child's exit status 127.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && output.empty()) {
    return fail(program + ": could not be run");
  }
  return output;
}

}  // namespace larkscrib::platform
