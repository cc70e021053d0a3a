#pragma once
// Runs the stand-in backend executable on an ephemeral loopback port for one test suite.

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace larkscrib::testing {

class BackendProcess {
 public:
  // Starts the backend with `args` and waits for its "listening on" line; its standard error
  // goes to `log` when given.
  //
  // Everything the child needs is made before the fork: a test may have threads running, and
  // the child of a threaded process may only make calls that take no lock (a thread inside the
  // allocator at the fork leaves the child's allocator locked).
  explicit BackendProcess(std::vector<std::string> args, const std::string& log = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    args.insert(args.begin(), {LARKSCRIB_BACKEND_EXE, "--port", "0"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int err =
        log.empty() ? -1 : open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);  // the copies made by dup2 stay open across exec
      if (err >= 0) dup2(err, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (err >= 0) close(err);
    close(out[1]);
    stdout_ = fdopen(out[0], "r");
    char line[256] = {};
    if (!std::fgets(line, sizeof line, stdout_)) throw std::runtime_error("backend did not start");
    const std::string text(line);
    const auto colon = text.rfind(':');
    base_url_ = text.substr(text.find("http"), std::string::npos);
    base_url_.erase(base_url_.find_last_not_of("\r\n") + 1);
    port_ = std::stoi(text.substr(colon + 1));
  }

  ~BackendProcess() {
    if (pid_ > 0) stop();
    if (stdout_) std::fclose(stdout_);
  }
  BackendProcess(const BackendProcess&) = delete;
  BackendProcess& operator=(const BackendProcess&) = delete;

  // Asks the backend to end and returns its wait status.
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  // Whether the process still runs.
  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  // The most resident memory the process has used so far, in bytes (VmHWM).
  std::size_t peak_resident_bytes() const {
    std::ifstream status(fmt::format("/proc/{}/status", pid_));
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
  }

  const std::string& base_url() const { return base_url_; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::FILE* stdout_ = nullptr;
  std::string base_url_;
  int port_ = 0;
};

}  // namespace larkscrib::testing
