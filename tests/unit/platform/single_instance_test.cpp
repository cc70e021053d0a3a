// The single-instance lock and socket between threads of one test process, which stand for the
// running instance, later launches and other local processes of the same user.
#include "platform/linux/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "fakes/log_capture.h"
#include "fakes/temp_folder.h"

namespace larkscrib::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Limits that a loaded machine cannot overrun: a later launch is served long before it gives up.
constexpr InstanceLimits kPatient{.acknowledgement = 30s, .message = 30s};

class SingleInstance : public ::testing::Test {
 protected:
  Result<InstanceClaim> claim(SecondLaunch launch, const InstanceLimits& limits = kPatient) {
    return claim_instance(
        folder_.path(), "larkscrib", launch,
        [this](SecondLaunch heard) {
          std::lock_guard lock(mutex_);
          heard_.push_back(std::move(heard));
        },
        limits);
  }

  std::vector<SecondLaunch> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

  // A raw connection to the running instance, as any process of the user can open one.
  int connect_raw() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (folder_.path() / "larkscrib.sock").string();
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
  }

  // Everything the instance answers until it closes the connection (a reset, when it left what
  // was sent unread); none when it kept the connection open for 30 s.
  static std::optional<std::string> answer(int fd) {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) text.append(buffer, n);
    const bool timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    ::close(fd);
    if (timed_out) return std::nullopt;
    return text;
  }

  testing::TempFolder folder_;
  std::mutex mutex_;
  std::vector<SecondLaunch> heard_;
};

const SecondLaunch kSecond{{"/usr/bin/larkscrib", "--ignored"}, "/home/someone"};

TEST_F(SingleInstance, ALaterLaunchHandsItsCommandLineToTheRunningOne) {
  auto first = claim({{"first"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(first->lock, nullptr);

  auto second = claim(kSecond);

  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->signalled_other);
  EXPECT_EQ(second->lock, nullptr);
  ASSERT_EQ(heard().size(), 1u) << "acknowledged only once the running instance has it";
  EXPECT_EQ(heard()[0].args, kSecond.args);
  EXPECT_EQ(heard()[0].cwd, kSecond.cwd);
}

// A file name from an older locale is not UTF-8; the launch still reaches the running one.
TEST_F(SingleInstance, ArgumentsThatAreNotUtf8ArriveWithReplacementCharacters) {
  auto first = claim({{"first"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();

  auto second = claim({{"larkscrib", "caf\xe9.wav"}, "/home/\xff"});

  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->signalled_other);
  ASSERT_EQ(heard().size(), 1u);
  EXPECT_EQ(heard()[0].args, (std::vector<std::string>{"larkscrib", "caf\uFFFD.wav"}));
  EXPECT_EQ(heard()[0].cwd, "/home/\uFFFD");
}

TEST_F(SingleInstance, BadMessagesAreDroppedWithAWarningAndServingGoesOn) {
  fakes::LogCapture log;
  auto first = claim({{"first"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string deep = std::string(30'000, '[') + std::string(30'000, ']');
  struct Case {
    std::string sent;
    const char* warning;
  };
  const Case cases[] = {
      {"{\"cwd\":1}\n", "malformed"},
      {"{\"args\":\"--x\",\"cwd\":\"/\"}\n", "malformed"},
      {"{\"args\":[1],\"cwd\":\"/\"}\n", "malformed"},
      {"[\"args\"]\n", "malformed"},
      {"not json\n", "malformed"},
      {"{\"args\":" + deep + ",\"cwd\":\"/\"}\n", "malformed"},
      {std::string(70'000, ' ') + "\n", "more than 65536 bytes"},
      {"{\"args\":[],", "closed before its message was complete"},
  };
  for (const auto& c : cases) {
    int fd = connect_raw();
    ASSERT_EQ(::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.sent.size()));
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(answer(fd), "") << c.sent.substr(0, 40);
  }

  auto second = claim(kSecond);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->signalled_other);
  ASSERT_EQ(heard().size(), 1u);
  EXPECT_EQ(heard()[0].args, kSecond.args);

  first->lock.reset();  // the listener has finished logging
  for (const auto& c : cases) EXPECT_THAT(log.text(), HasSubstr(c.warning));
  EXPECT_THAT(log.text(), HasSubstr("warning single instance: dropping a malformed message"));
}

// A connection that has not sent its whole message stays until its deadline, here longer than
// the test: a listener that served one connection at a time would still be waiting on it when
// the later launch gives up.
TEST_F(SingleInstance, IdleAndSlowConnectionsDoNotHoldUpTheNextLaunch) {
  auto first = claim({{"first"}, "/"}, {.acknowledgement = 30s, .message = 1h});
  ASSERT_TRUE(first.ok()) << first.error();
  int idle = connect_raw();
  int slow = connect_raw();
  ASSERT_EQ(::send(slow, "{\"args\":", 8, MSG_NOSIGNAL), 8);

  auto second = claim(kSecond);

  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(heard().size(), 1u) << "the launch was not served before it gave up waiting";
  first->lock.reset();
  ::close(idle);
  ::close(slow);
}

TEST_F(SingleInstance, ConnectionsWithoutAWholeMessageInTimeAreDropped) {
  fakes::LogCapture log;
  auto first = claim({{"first"}, "/"}, {.acknowledgement = 30s, .message = 200ms});
  ASSERT_TRUE(first.ok()) << first.error();
  int idle = connect_raw();
  int slow = connect_raw();
  // Sends a byte now and then but never a whole line, until the instance drops it: being slow
  // does not put its deadline off.
  std::thread trickle([slow] {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < limit && ::send(slow, " ", 1, MSG_NOSIGNAL) == 1) {
      std::this_thread::sleep_for(10ms);
    }
  });

  EXPECT_EQ(answer(idle), "") << "the idle connection was not closed";
  trickle.join();
  EXPECT_EQ(answer(slow), "") << "the slow connection was not closed";
  first->lock.reset();
  EXPECT_THAT(log.text(), HasSubstr("dropping a connection that sent no message in time"));
}

}  // namespace
}  // namespace larkscrib::platform
