// The named mutex and pipe between threads of one test process, which stand for the running
// instance, later launches and other programs of the same user.
#include "platform/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "fakes/log_capture.h"
#include "platform/windows/private_security.h"
#include "platform/windows/win32_text.h"

namespace larkscrib::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class SingleInstance : public ::testing::Test {
 protected:
  Result<InstanceClaim> claim(SecondLaunch launch) {
    return claim_instance({}, name_, launch, [this](SecondLaunch heard) {
      std::lock_guard lock(mutex_);
      heard_.push_back(std::move(heard));
    });
  }

  std::vector<SecondLaunch> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

  // A raw connection to the running instance, as any program of the user can open one.
  HANDLE connect_raw() {
    const std::wstring pipe =
        L"\\\\.\\pipe\\" + win32::widen(name_) + L"-" + win32::current_user_sid().value();
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
      handle = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
      if (handle == INVALID_HANDLE_VALUE) ::WaitNamedPipeW(pipe.c_str(), 100);
    }
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    return handle;
  }

  // What the instance answers to `message` before it drops the connection.
  std::string answer_to(const std::string& message) {
    HANDLE pipe = connect_raw();
    DWORD done = 0;
    ::WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &done, nullptr);
    char reply[16];
    std::string text;
    while (::ReadFile(pipe, reply, sizeof reply, &done, nullptr) && done > 0)
      text.append(reply, done);
    ::CloseHandle(pipe);
    return text;
  }

  std::string name_ = "larkscrib-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::mutex mutex_;
  std::vector<SecondLaunch> heard_;
};

const SecondLaunch kSecond{{R"(C:\Program Files\LarkScrib\larkscrib.exe)", "--ignored"},
                           R"(C:\Users\someone)"};

TEST_F(SingleInstance, ALaterLaunchHandsItsCommandLineToTheRunningOne) {
  auto first = claim({{"first"}, "C:\\"});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(first->lock, nullptr);

  auto second = claim(kSecond);

  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->signalled_other);
  EXPECT_EQ(second->lock, nullptr);
  ASSERT_EQ(heard().size(), 1u) << "acknowledged only once the running instance has it";
  EXPECT_EQ(heard()[0].args, kSecond.args);
  EXPECT_EQ(heard()[0].cwd, kSecond.cwd);

  // Once the running instance has gone, the next launch runs.
  first->lock.reset();
  auto third = claim(kSecond);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_NE(third->lock, nullptr);
}

TEST_F(SingleInstance, BadMessagesAreDroppedWithAWarningAndServingGoesOn) {
  fakes::LogCapture log;
  auto first = claim({{"first"}, "C:\\"});
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string deep = std::string(30'000, '[') + std::string(30'000, ']');
  struct Case {
    std::string sent;
    const char* warning;
  };
  const Case cases[] = {
      {"{\"cwd\":1}", "malformed"},
      {"{\"args\":[1],\"cwd\":\"C:\"}", "malformed"},
      {"not json", "malformed"},
      {"{\"args\":" + deep + ",\"cwd\":\"C:\"}", "malformed"},
      {std::string(70'000, ' '), "more than 65536 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_to(c.sent), "") << c.sent.substr(0, 40);

  auto second = claim(kSecond);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->signalled_other);
  ASSERT_EQ(heard().size(), 1u);
  EXPECT_EQ(heard()[0].args, kSecond.args);

  first->lock.reset();  // the listener has finished logging
  for (const auto& c : cases) EXPECT_THAT(log.text(), HasSubstr(c.warning));
}

TEST_F(SingleInstance, AnIdleConnectionDoesNotHoldUpTheNextLaunch) {
  fakes::LogCapture log;
  auto first = claim({{"first"}, "C:\\"});
  ASSERT_TRUE(first.ok()) << first.error();
  HANDLE idle = connect_raw();

  auto second = claim(kSecond);

  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(heard().size(), 1u) << "the launch was not served before it gave up waiting";
  ::CloseHandle(idle);
  first->lock.reset();
  EXPECT_THAT(log.text(), HasSubstr("sent nothing in time"));
}

TEST(ThisLaunch, IsTheProcessCommandLineAndFolder) {
  const auto launch = this_launch();
  ASSERT_FALSE(launch.args.empty());
  EXPECT_THAT(launch.args[0], HasSubstr("unit_windows_single_instance"));
  EXPECT_EQ(launch.cwd, std::filesystem::current_path().string());
}

}  // namespace
}  // namespace larkscrib::platform
