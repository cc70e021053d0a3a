// The single instance over a lock file and a Unix socket: the shared cases, then what only this
// backend has (framing by line ends, its time limits as a parameter, files left or planted in
// its folder).
#include "platform/linux/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "fakes/log_capture.h"
#include "fakes/temp_folder.h"
#include "single_instance_cases.h"

namespace larkscrib::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A socket file descriptor, closed with the value.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class LinuxDriver {
 public:
  static constexpr const char* kProgram = "/usr/bin/larkscrib";
  static constexpr const char* kFolder = "/home/someone";

  // The running instance waits for a connection's message longer than any test runs, so that a
  // listener that served one connection at a time would still be stuck on a stalled one when
  // the later launch gives up.
  Result<InstanceClaim> claim(const SecondLaunch& launch, std::function<void(SecondLaunch)> heard,
                              const InstanceLimits& limits = {.acknowledgement = 30s,
                                                              .message = 1h}) {
    return claim_instance(folder_.path(), "larkscrib", launch, std::move(heard), limits);
  }

  // A raw connection to the running instance, as any process of the user can open one.
  Socket connect_raw() {
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket_path().string();
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    timeval limit{30, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return socket;
  }

  // Sends `bytes` as they are and ends the sending side.
  Socket send_raw(const std::string& bytes) {
    Socket socket = connect_raw();
    EXPECT_EQ(::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    ::shutdown(socket.get(), SHUT_WR);
    return socket;
  }

  // Everything the instance answers until it closes the connection (a reset, when it left what
  // was sent unread); none when it kept the connection open for 30 s.
  static std::optional<std::string> answer(const Socket& socket) {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::recv(socket.get(), buffer, sizeof buffer, 0)) > 0) text.append(buffer, n);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    return text;
  }

  std::string answer_to(const std::string& message) {
    return answer(send_raw(message + "\n")).value_or("<still open after 30 s>");
  }

  // One connection that sent nothing, one that sent the start of a message.
  std::vector<Socket> stall_connections() {
    std::vector<Socket> stalled;
    stalled.push_back(connect_raw());
    stalled.push_back(connect_raw());
    EXPECT_EQ(::send(stalled.back().get(), "{\"args\":", 8, MSG_NOSIGNAL), 8);
    return stalled;
  }

  std::filesystem::path socket_path() const { return folder_.path() / "larkscrib.sock"; }

 private:
  testing::TempFolder folder_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Linux, SingleInstanceBehaviour, LinuxDriver);

class LinuxSingleInstance : public ::testing::Test {
 protected:
  Result<InstanceClaim> claim(const SecondLaunch& launch, const InstanceLimits& limits) {
    return driver_.claim(
        launch, [](SecondLaunch) {}, limits);
  }

  LinuxDriver driver_;
  const SecondLaunch first_{{"first"}, "/"};
};

TEST_F(LinuxSingleInstance, AConnectionClosedBeforeItsLineEndIsDroppedWithAWarning) {
  fakes::LogCapture log;
  auto first = claim(first_, {.acknowledgement = 30s, .message = 1h});
  ASSERT_TRUE(first.ok()) << first.error();

  EXPECT_EQ(LinuxDriver::answer(driver_.send_raw("{\"args\":[],\"cwd\":\"/\"}")), "");

  first->lock.reset();
  EXPECT_THAT(log.text(), HasSubstr("closed before its message was complete"));
}

TEST_F(LinuxSingleInstance, ConnectionsWithoutAWholeMessageInTimeAreDropped) {
  fakes::LogCapture log;
  auto first = claim(first_, {.acknowledgement = 30s, .message = 200ms});
  ASSERT_TRUE(first.ok()) << first.error();
  Socket idle = driver_.connect_raw();
  Socket slow = driver_.connect_raw();
  // Sends a byte now and then but never a whole line, until the instance drops it: being slow
  // does not put its deadline off.
  std::thread trickle([fd = slow.get()] {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < limit && ::send(fd, " ", 1, MSG_NOSIGNAL) == 1) {
      std::this_thread::sleep_for(10ms);
    }
  });

  EXPECT_EQ(LinuxDriver::answer(idle), "") << "the idle connection was not closed";
  trickle.join();
  EXPECT_EQ(LinuxDriver::answer(slow), "") << "the slow connection was not closed";
  first->lock.reset();
  EXPECT_THAT(log.text(), HasSubstr("dropping a connection that sent no message in time"));
}

// A holder that ended without cleaning up left its socket file; the lock is free, so the next
// launch takes over the name and is reachable there.
TEST_F(LinuxSingleInstance, ASocketLeftByAnEndedHolderIsReplaced) {
  {
    Socket left(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, driver_.socket_path().c_str());
    ASSERT_EQ(::bind(left.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(driver_.socket_path()));

  auto first = claim(first_, {.acknowledgement = 30s, .message = 1h});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(first->lock, nullptr);
  auto second = claim({{"second"}, "/"}, {.acknowledgement = 30s, .message = 1h});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->signalled_other);
}

// A link planted at the lock's name would have the claim create or lock a file elsewhere: the
// claim fails instead and touches nothing at the link's target.
TEST_F(LinuxSingleInstance, ALinkPlantedAtTheLockIsNeverFollowed) {
  testing::TempFolder elsewhere;
  const auto target = elsewhere.path() / "planted";
  std::filesystem::create_symlink(target, driver_.socket_path().parent_path() / "larkscrib.lock");

  auto first = claim(first_, {.acknowledgement = 30s, .message = 1h});

  ASSERT_FALSE(first.ok());
  EXPECT_THAT(first.error(), HasSubstr("larkscrib.lock"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
  EXPECT_FALSE(std::filesystem::exists(driver_.socket_path())) << "nothing listens";
}

}  // namespace
}  // namespace larkscrib::platform
