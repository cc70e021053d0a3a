/*
 * Lets one process per folder and name hold an exclusive file lock, and has later launches pass
 * their arguments to it over a Unix socket. The lock alone decides who is first; the socket only
 * carries messages. The winner binds the socket and serves it on a background thread, where one
 * poll loop accepts connections, gathers bytes up to a newline, runs the callback and replies. A
 * loser connects, sends one line and waits briefly for that reply. The socket file is created and
 * removed only while the lock is held.
 */
#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace larkscrib::platform {

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;
// Connections read at the same time; beyond it the oldest is dropped.
constexpr std::size_t kMaxPending = 16;

// Reads errno, so call it before anything else can change the value.
std::string system_error(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

// Sole owner of a descriptor, closed on destruction; -1 means none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swapping leaves the old descriptor in the source, which closes it when destroyed. Erasing from
  // the vector of pending connections relies on this: the erased descriptor is passed along to the
  // last element, which the vector then destroys.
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
  // An equal size is refused too, since the terminating null needs a byte: with Linux's 108-byte
  // field, the longest path is 107 bytes.
  if (path.native().size() >= sizeof(address.sun_path)) {
    return fail(fmt::format("socket path too long: {}", path.native()));
  }
  std::strcpy(address.sun_path, path.c_str());
  return address;
}

void set_timeouts(int fd, std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  // Whole seconds and the remainder go in separately: 1500 ms becomes 1 s and 500000 microseconds.
  timeval tv{seconds.count(),
             static_cast<suseconds_t>(
                 std::chrono::duration_cast<std::chrono::microseconds>(limit - seconds).count())};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which by
    // default ends the process. A send that times out counts as a failure.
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

// The kernel supplies the peer's credentials, so they do not depend on anything the peer sends. A
// failed query counts as another user.
bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

// One accepted connection whose message is still arriving.
struct Pending {
  Fd fd;
  std::string received;
  std::chrono::steady_clock::time_point deadline;
};

class ListeningLock final : public InstanceLock {
 public:
  ListeningLock(Fd lock, Fd listener, std::filesystem::path socket_path,
                std::function<void(SecondLaunch)> on_launch,
                std::chrono::milliseconds message_deadline)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        socket_path_(std::move(socket_path)),
        on_launch_(std::move(on_launch)),
        message_deadline_(message_deadline),
        thread_([this] { serve(); }) {}

  ~ListeningLock() override {
    ::shutdown(listener_.get(), SHUT_RDWR);
    // The shutdown wakes the poll, and the thread leaves its loop. A callback in progress is
    // waited for, so this object must not be destroyed from inside that callback: a thread cannot
    // join itself.
    thread_.join();
    std::error_code ignored;
    // The lock is still held here. Were it released first, a new holder could bind its own socket
    // at this path and have it deleted.
    std::filesystem::remove(socket_path_, ignored);
  }

 private:
  // Reads every connection as its bytes arrive, so a slow or idle peer never holds up the next
  // launch; each one has a deadline and a size limit.
  void serve() {
    std::vector<Pending> pending;
    for (;;) {
      // Rebuilt each round, with the listener at index 0 and pending[i] at index i + 1.
      std::vector<pollfd> polled{{listener_.get(), POLLIN, 0}};
      for (const auto& peer : pending) polled.push_back({peer.fd.get(), POLLIN, 0});
      if (::poll(polled.data(), polled.size(), poll_timeout(pending)) < 0) {
        if (errno == EINTR) continue;
        spdlog::warn("single instance: {}", system_error("poll"));
        return;
      }
      // Going backwards keeps the indexes still to be visited in step with polled when an element
      // is erased. Accepting comes after this loop for the same reason, as it can add or remove
      // elements.
      for (std::size_t i = pending.size(); i-- > 0;) {
        if (polled[i + 1].revents != 0 && !keep_reading(pending[i])) {
          pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      // Runs after the reads, so a message completed in this round is answered even if its
      // deadline has just passed.
      drop_overdue(pending);
      if (polled[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;  // shut down
      if ((polled[0].revents & POLLIN) && !accept_one(pending)) return;
    }
  }

  static int poll_timeout(const std::vector<Pending>& pending) {
    // With nobody waiting there is no deadline, and -1 lets poll sleep until the listener has an
    // event.
    if (pending.empty()) return -1;
    auto first = std::ranges::min_element(pending, {}, &Pending::deadline)->deadline;
    // Rounding up avoids a busy loop: 0.4 ms left becomes 1 ms, where rounding down would give 0
    // and poll would return at once. A deadline already past gives 0.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
  }

  static void drop_overdue(std::vector<Pending>& pending) {
    auto now = std::chrono::steady_clock::now();
    auto overdue = std::erase_if(pending, [now](const Pending& p) { return p.deadline <= now; });
    for (std::size_t i = 0; i < overdue; ++i) {
      spdlog::warn("single instance: dropping a connection that sent no message in time");
    }
  }

  // False when the listener is gone.
  bool accept_one(std::vector<Pending>& pending) {
    Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    // These errors concern one attempt, such as a client that left between poll and accept, so
    // serving goes on.
    if (!peer) return errno == EINTR || errno == EAGAIN || errno == ECONNABORTED;
    if (!same_user(peer.get())) {
      spdlog::warn("single instance: ignoring a connection from another user");
      return true;
    }
    if (pending.size() >= kMaxPending) {
      spdlog::warn("single instance: dropping the oldest of {} waiting connections", kMaxPending);
      // Connections are appended as they are accepted, so the front is the oldest.
      pending.erase(pending.begin());
    }
    // The deadline is fixed at acceptance; later bytes do not extend it.
    pending.push_back({std::move(peer), {}, std::chrono::steady_clock::now() + message_deadline_});
    return true;
  }

  // Takes what the peer sent; false once the connection is finished with.
  bool keep_reading(Pending& peer) {
    char buffer[4096];
    ssize_t n = ::recv(peer.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) {
      spdlog::warn("single instance: a connection closed before its message was complete");
      return false;
    }
    peer.received.append(buffer, static_cast<std::size_t>(n));
    auto end = peer.received.find('\n');
    // npos is the largest value, so without a newline the minimum is everything received so far,
    // and otherwise the length of the line. A newline at 20 gives 20; 66000 bytes without one give
    // 66000, over the limit of 65536.
    if (std::min(end, peer.received.size()) > kMaxMessage) {
      spdlog::warn("single instance: dropping a message of more than {} bytes", kMaxMessage);
      return false;
    }
    if (end == std::string::npos) return true;
    // One message per connection: bytes after the newline are ignored, and the false below closes
    // the socket.
    answer(peer.fd.get(), std::string_view(peer.received).substr(0, end));
    return false;
  }

  void answer(int fd, std::string_view line) {
    auto launch = read_launch(line);
    if (!launch) {
      spdlog::warn("single instance: dropping a malformed message");
      return;
    }
    // Runs on the serving thread, so no other connection is read until the callback returns, and
    // the acknowledgement follows only then.
    on_launch_(std::move(*launch));
    ::send(fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  // Declared first and so destroyed last, after the listener is closed.
  Fd lock_;
  Fd listener_;
  std::filesystem::path socket_path_;
  std::function<void(SecondLaunch)> on_launch_;
  // A connection that has not sent its whole message by then is dropped.
  std::chrono::milliseconds message_deadline_;
  // Declared last, so the other members are ready before the thread starts using them.
  std::thread thread_;
};

// The caller must hold the lock, because whatever socket file is at the path gets removed.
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
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

// The holder may still be between taking the lock and listening: try for a while.
Result<void> signal_holder(const std::filesystem::path& path, const SecondLaunch& launch,
                           std::chrono::milliseconds patience) {
  auto address = socket_address(path);
  if (!address) return fail(address.error());
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // A fresh socket for each try, as POSIX leaves a socket's state unspecified after a failed
    // connect.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(system_error("socket"));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) == 0) {
      set_timeouts(fd.get(), patience);
      // The newline marks the end of the message; the holder keeps waiting until it sees one.
      if (!write_all(fd.get(), launch_message(launch) + "\n")) return fail(system_error("send"));
      read_line(fd.get());  // the holder's acknowledgement; its absence changes nothing
      return {};
    }
    // Checked after an attempt, so at least one connect is made even with no patience.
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
  return claim_instance(dir, name, launch, std::move(on_second_launch), InstanceLimits{});
}

Result<InstanceClaim> claim_instance(const std::filesystem::path& dir, const std::string& name,
                                     const SecondLaunch& launch,
                                     std::function<void(SecondLaunch)> on_second_launch,
                                     const InstanceLimits& limits) {
  auto lock_path = dir / (name + ".lock");
  auto socket_path = dir / (name + ".sock");
  // A link planted at the name would have the lock made or taken elsewhere.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return fail(system_error(fmt::format("open {}", lock_path.native())));
  // The lock file stays on disk, and its presence means nothing: the kernel drops the lock when
  // the holder's descriptor closes, even after a crash.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(system_error("flock"));
    auto signalled = signal_holder(socket_path, launch, limits.acknowledgement);
    if (!signalled) return fail(signalled.error());
    // No lock and true: the launch was handed over, and this process's own callback is never used.
    return InstanceClaim{nullptr, true};
  }
  auto listener = listen_on(socket_path);
  if (!listener) return fail(listener.error());
  return InstanceClaim{
      std::make_unique<ListeningLock>(std::move(lock), std::move(*listener), socket_path,
                                      std::move(on_second_launch), limits.message),
      false};
}

SecondLaunch this_launch() {
  SecondLaunch launch;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  // Arguments are separated by null bytes, so empty ones and those with spaces or newlines survive
  // intact.
  for (std::string arg; std::getline(cmdline, arg, '\0');) launch.args.push_back(arg);
  std::error_code ignored;
  launch.cwd = std::filesystem::current_path(ignored).string();
  return launch;
}

}  // namespace larkscrib::platform
