// The named mutex and pipe: the shared cases, then what only this backend has (its fixed
// deadline for a silent connection, the process's own command line).
#include "platform/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <utility>

#include "../single_instance_cases.h"
#include "fakes/log_capture.h"
#include "platform/windows/private_security.h"
#include "platform/windows/win32_text.h"

namespace larkscrib::platform {
namespace {

using ::testing::HasSubstr;

// A handle closed with the value.
class Pipe {
 public:
  explicit Pipe(HANDLE handle) : handle_(handle) {}
  Pipe(Pipe&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Pipe& operator=(Pipe&&) = delete;
  ~Pipe() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class Win32Driver {
 public:
  static constexpr const char* kProgram = R"(C:\Program Files\LarkScrib\larkscrib.exe)";
  static constexpr const char* kFolder = R"(C:\Users\someone)";

  // The backend's limits are fixed: a later launch waits 5 s, a silent connection 1 s.
  Result<InstanceClaim> claim(const SecondLaunch& launch, std::function<void(SecondLaunch)> heard) {
    return claim_instance({}, name_, launch, std::move(heard));
  }

  // A raw connection to the running instance, as any program of the user can open one.
  Pipe connect_raw() {
    const std::wstring pipe =
        L"\\\\.\\pipe\\" + win32::widen(name_) + L"-" + win32::current_user_sid().value();
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
      handle = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
      if (handle == INVALID_HANDLE_VALUE) ::WaitNamedPipeW(pipe.c_str(), 100);
    }
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    return Pipe(handle);
  }

  // Everything the instance sends until it drops the connection.
  static std::string answer(const Pipe& pipe) {
    char reply[16];
    DWORD done = 0;
    std::string text;
    while (::ReadFile(pipe.get(), reply, sizeof reply, &done, nullptr) && done > 0)
      text.append(reply, done);
    return text;
  }

  // A message-mode pipe: one write is one message.
  std::string answer_to(const std::string& message) {
    Pipe pipe = connect_raw();
    DWORD done = 0;
    ::WriteFile(pipe.get(), message.data(), static_cast<DWORD>(message.size()), &done, nullptr);
    return answer(pipe);
  }

  // A connection that sends nothing: the pipe has one instance, so it stands in the way of the
  // later launch until the listener drops it.
  Pipe stall_connections() { return connect_raw(); }

 private:
  std::string name_ = "larkscrib-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

INSTANTIATE_TYPED_TEST_SUITE_P(Win32, SingleInstanceBehaviour, Win32Driver);

TEST(Win32SingleInstance, ASilentConnectionIsDroppedWithAWarning) {
  fakes::LogCapture log;
  Win32Driver driver;
  auto first = driver.claim({{"first"}, "C:\\"}, [](SecondLaunch) {});
  ASSERT_TRUE(first.ok()) << first.error();
  Pipe silent = driver.connect_raw();

  EXPECT_EQ(Win32Driver::answer(silent), "") << "returns once the listener has dropped it";

  first->lock.reset();  // the listener has finished logging
  EXPECT_THAT(log.text(), HasSubstr("a later launch sent nothing in time"));
}

TEST(ThisLaunch, IsTheProcessCommandLineAndFolder) {
  const auto launch = this_launch();
  ASSERT_FALSE(launch.args.empty());
  EXPECT_THAT(launch.args[0], HasSubstr("unit_windows_single_instance"));
  EXPECT_EQ(launch.cwd, std::filesystem::current_path().string());
}

}  // namespace
}  // namespace larkscrib::platform
