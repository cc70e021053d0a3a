#include "platform/single_instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

namespace larkscrib::platform {

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr auto kSocketTimeout = std::chrono::seconds(2);

std::string system_error(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) {
    return fail(fmt::format("socket path too long: {}", path.native()));
  }
  std::strcpy(address.sun_path, path.c_str());
  return address;
}

void set_timeouts(int fd) {
  timeval tv{std::chrono::seconds(kSocketTimeout).count(), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to the first newline (excluded), or nothing on error, timeout or an oversize line.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char buffer[4096];
  while (line.size() <= kMaxMessage) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(n));
    if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

class ListeningLock final : public InstanceLock {
 public:
  ListeningLock(Fd lock, Fd listener, std::filesystem::path socket_path,
                std::function<void(SecondLaunch)> on_launch)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        socket_path_(std::move(socket_path)),
        on_launch_(std::move(on_launch)),
        thread_([this] { serve(); }) {}

  ~ListeningLock() override {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
    std::error_code ignored;
    std::filesystem::remove(socket_path_, ignored);
  }

 private:
  void serve() {
    for (;;) {
      Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      answer(peer.get());
    }
  }

  void answer(int fd) {
    if (!same_user(fd)) {
      spdlog::warn("single instance: ignoring a connection from another user");
      return;
    }
    set_timeouts(fd);
    auto line = read_line(fd);
    if (!line) return;
    auto message = nlohmann::json::parse(*line, nullptr, false);
    SecondLaunch launch;
    if (message.is_object()) {
      auto args = message.value("args", nlohmann::json::array());
      for (const auto& arg : args) {
        if (arg.is_string()) launch.args.push_back(arg.get<std::string>());
      }
      launch.cwd = message.value("cwd", "");
    }
    on_launch_(std::move(launch));
    write_all(fd, "ok\n");
  }

  Fd lock_;
  Fd listener_;
  std::filesystem::path socket_path_;
  std::function<void(SecondLaunch)> on_launch_;
  std::thread thread_;
};

Result<Fd> listen_on(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return fail(address.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(system_error("socket"));
  // Only a previous holder of the lock can have left it behind.
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0) {
    return fail(system_error(fmt::format("bind {}", path.native())));
  }
  if (::listen(fd.get(), 8) != 0) return fail(system_error("listen"));
  return fd;
}

// The holder may still be between taking the lock and listening: try for a while.
Result<void> signal_holder(const std::filesystem::path& path, const SecondLaunch& launch) {
  auto address = socket_address(path);
  if (!address) return fail(address.error());
  auto deadline = std::chrono::steady_clock::now() + kSocketTimeout;
  for (;;) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(system_error("socket"));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) == 0) {
      set_timeouts(fd.get());
      nlohmann::json message{{"args", launch.args}, {"cwd", launch.cwd}};
      if (!write_all(fd.get(), message.dump() + "\n")) return fail(system_error("send"));
      read_line(fd.get());  // the holder's acknowledgement; its absence changes nothing
      return {};
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return fail(system_error(fmt::format("connect {}", path.native())));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Result<InstanceClaim> claim_instance(const std::filesystem::path& dir, const std::string& name,
                                     const SecondLaunch& launch,
                                     std::function<void(SecondLaunch)> on_second_launch) {
  auto lock_path = dir / (name + ".lock");
  auto socket_path = dir / (name + ".sock");
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return fail(system_error(fmt::format("open {}", lock_path.native())));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(system_error("flock"));
    auto signalled = signal_holder(socket_path, launch);
    if (!signalled) return fail(signalled.error());
    return InstanceClaim{nullptr, true};
  }
  auto listener = listen_on(socket_path);
  if (!listener) return fail(listener.error());
  return InstanceClaim{std::make_unique<ListeningLock>(std::move(lock), std::move(*listener),
                                                       socket_path, std::move(on_second_launch)),
                       false};
}

std::filesystem::path runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir && *dir) return dir;
  // The shared temporary folder: a private folder of this user inside it.
  auto own = std::filesystem::temp_directory_path() / fmt::format("larkscrib-{}", geteuid());
  ::mkdir(own.c_str(), 0700);
  return own;
}

SecondLaunch this_launch() {
  SecondLaunch launch;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  for (std::string arg; std::getline(cmdline, arg, '\0');) launch.args.push_back(arg);
  std::error_code ignored;
  launch.cwd = std::filesystem::current_path(ignored).string();
  return launch;
}

}  // namespace larkscrib::platform
