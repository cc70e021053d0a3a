/*
 * Forks and runs the scenario in the child, whose reports travel through a pipe as JSON, one value
 * per line. The parent gathers bytes until end of file or the deadline, when it kills the child.
 * Parsing waits until the child is reaped.
 */
#include "isolated.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace larkscrib::testing {

Outcome run_isolated(const std::function<int(const Report&)>& scenario,
                     std::chrono::seconds timeout) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Report report = [fd = fds[1]](const nlohmann::json& value) {
      auto line = value.dump() + "\n";
      (void)!write(fd, line.data(), line.size());
    };
    _exit(scenario(report));
  }
  // If the parent kept its write end open, read would never return 0 and a finished child would
  // look hung until the deadline.
  close(fds[1]);
  Outcome outcome;
  std::string buffer;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      outcome.timed_out = true;
      kill(child, SIGKILL);
      break;
    }
    pollfd pfd{fds[0], POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;  // the child is gone
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!outcome.timed_out && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  // A tail without a newline, as from a child killed in mid-write, is dropped, not parsed.
  for (std::size_t start = 0, end; (end = buffer.find('\n', start)) != std::string::npos;
       start = end + 1) {
    outcome.reports.push_back(nlohmann::json::parse(buffer.substr(start, end - start)));
  }
  return outcome;
}

}  // namespace larkscrib::testing
