// One instance per user on Windows: a named mutex in the session's namespace says who runs,
// and a named pipe that only this user may open carries a later launch's command line to it.
#include "platform/single_instance.h"

// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <shellapi.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <thread>

#include "platform/windows/private_security.h"
#include "platform/windows/win32_text.h"

namespace larkscrib::platform {
namespace {

using namespace std::chrono_literals;
using win32::PrivateSecurity;

// A later launch waits this long for the holder to serve it; the holder waits a shorter time
// for a connected launch's message, so an idle connection cannot outlast the next launch.
constexpr auto kPatience = 5s;
constexpr auto kMessageDeadline = 1s;
// Longest message a running instance accepts.
constexpr std::size_t kMaxLaunchMessage = 64 * 1024;

struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : value(std::exchange(other.value, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(value, other.value);
    return *this;
  }
  ~Handle() {
    if (value) ::CloseHandle(value);
  }
  explicit operator bool() const { return value != nullptr; }
};

// Names of the user's own: another user's mutex or pipe never answers for this one.
struct InstanceNames {
  std::wstring mutex;
  std::wstring pipe;
};

Result<InstanceNames> names_for(const std::string& name) {
  auto sid = win32::current_user_sid();
  if (!sid) return fail(sid.error());
  const std::wstring base = win32::widen(name) + L"-" + *sid;
  return InstanceNames{L"Local\\" + base, L"\\\\.\\pipe\\" + base};
}

class PipeLock final : public InstanceLock {
 public:
  PipeLock(Handle mutex, std::wstring pipe_name, std::function<void(SecondLaunch)> on_launch)
      : mutex_(std::move(mutex)),
        pipe_name_(std::move(pipe_name)),
        on_launch_(std::move(on_launch)),
        stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  Result<void> start() {
    auto security = PrivateSecurity::for_current_user(PrivateSecurity::Kind::File);
    if (!security) return fail(security.error());
    // Made here, so a failure is the caller's; the listener only re-creates it.
    auto pipe = create_pipe(*security, FILE_FLAG_FIRST_PIPE_INSTANCE);
    if (!pipe) return fail(pipe.error());
    listener_ =
        std::thread([this, security = std::move(*security), pipe = std::move(*pipe)]() mutable {
          listen(security, std::move(pipe));
        });
    return {};
  }

  ~PipeLock() override {
    ::SetEvent(stop_.value);
    if (listener_.joinable()) listener_.join();
  }

 private:
  Result<Handle> create_pipe(PrivateSecurity& security, DWORD extra_flags) {
    Handle pipe(::CreateNamedPipeW(
        pipe_name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | extra_flags,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 1,
        static_cast<DWORD>(kMaxLaunchMessage), 0, security.attributes()));
    if (!pipe) return fail(win32::last_error_text("cannot listen for later launches"));
    return pipe;
  }

  // Waits for the overlapped operation or the stop; false when stopped, timed out or failed.
  bool wait(HANDLE pipe, OVERLAPPED& overlapped, DWORD timeout, DWORD& transferred) {
    HANDLE events[] = {overlapped.hEvent, stop_.value};
    const DWORD which = ::WaitForMultipleObjects(2, events, FALSE, timeout);
    if (which != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe, &overlapped);
      ::GetOverlappedResult(pipe, &overlapped, &transferred, TRUE);
      return false;
    }
    return ::GetOverlappedResult(pipe, &overlapped, &transferred, FALSE);
  }

  bool connect(HANDLE pipe) {
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.value;
    if (::ConnectNamedPipe(pipe, &overlapped)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_IO_PENDING) return false;
    DWORD ignored = 0;
    return wait(pipe, overlapped, INFINITE, ignored);
  }

  // One message of at most kMaxLaunchMessage bytes, or none.
  std::optional<std::string> read_message(HANDLE pipe) {
    std::string message(kMaxLaunchMessage, '\0');
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.value;
    DWORD got = 0;
    bool read =
        ::ReadFile(pipe, message.data(), static_cast<DWORD>(message.size()), &got, &overlapped);
    if (!read && ::GetLastError() == ERROR_IO_PENDING) {
      read = wait(pipe, overlapped,
                  static_cast<DWORD>(std::chrono::milliseconds(kMessageDeadline).count()), got);
    }
    if (!read) {
      if (::GetLastError() == ERROR_MORE_DATA) {
        spdlog::warn("single instance: dropping a message of more than {} bytes",
                     kMaxLaunchMessage);
      } else if (::WaitForSingleObject(stop_.value, 0) != WAIT_OBJECT_0) {
        spdlog::warn("single instance: a later launch sent nothing in time");
      }
      return std::nullopt;
    }
    message.resize(got);
    return message;
  }

  // Tells the later launch that its message arrived; its absence changes nothing.
  void acknowledge(HANDLE pipe) {
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.value;
    DWORD written = 0;
    if (!::WriteFile(pipe, "\n", 1, &written, &overlapped) &&
        ::GetLastError() == ERROR_IO_PENDING) {
      wait(pipe, overlapped,
           static_cast<DWORD>(std::chrono::milliseconds(kMessageDeadline).count()), written);
    }
  }

  void listen(PrivateSecurity& security, Handle pipe) {
    while (::WaitForSingleObject(stop_.value, 0) != WAIT_OBJECT_0) {
      if (!pipe) {
        auto created = create_pipe(security, 0);
        if (!created) {
          spdlog::warn("single instance: {}", created.error());
          return;
        }
        pipe = std::move(*created);
      }
      if (connect(pipe.value)) {
        if (auto message = read_message(pipe.value)) {
          if (auto launch = read_launch(*message)) {
            on_launch_(std::move(*launch));
            acknowledge(pipe.value);
          } else {
            spdlog::warn("single instance: dropping a malformed message");
          }
        }
      }
      ::DisconnectNamedPipe(pipe.value);
    }
  }

  Handle mutex_;
  std::wstring pipe_name_;
  std::function<void(SecondLaunch)> on_launch_;
  Handle stop_;
  std::thread listener_;
};

// The holder may still be between taking the mutex and listening: try for a while.
Result<void> signal_holder(const std::wstring& pipe_name, const SecondLaunch& launch) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    Handle pipe(::CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                              nullptr));
    if (pipe) {
      const std::string message = launch_message(launch);
      DWORD written = 0;
      if (message.size() > kMaxLaunchMessage ||
          !::WriteFile(pipe.value, message.data(), static_cast<DWORD>(message.size()), &written,
                       nullptr)) {
        return fail(win32::last_error_text("cannot hand the launch to the running instance"));
      }
      char acknowledgement = 0;
      DWORD got = 0;
      ::ReadFile(pipe.value, &acknowledgement, 1, &got, nullptr);
      return {};
    }
    const DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY) ||
        std::chrono::steady_clock::now() > deadline) {
      return fail("cannot reach the running instance: " + win32::error_text(error));
    }
    if (error == ERROR_PIPE_BUSY) {
      ::WaitNamedPipeW(pipe_name.c_str(), 100);
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
}

}  // namespace

Result<InstanceClaim> claim_instance(const std::filesystem::path& /*dir*/, const std::string& name,
                                     const SecondLaunch& launch,
                                     std::function<void(SecondLaunch)> on_second_launch) {
  auto names = names_for(name);
  if (!names) return fail(names.error());
  auto security = PrivateSecurity::for_current_user(PrivateSecurity::Kind::File);
  if (!security) return fail(security.error());
  // Only the mutex's existence counts: it lives while this process holds a handle to it.
  Handle mutex(::CreateMutexW(security->attributes(), FALSE, names->mutex.c_str()));
  if (!mutex) return fail(win32::last_error_text("cannot create the single-instance mutex"));
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    auto signalled = signal_holder(names->pipe, launch);
    if (!signalled) return fail(signalled.error());
    return InstanceClaim{nullptr, true};
  }
  auto lock =
      std::make_unique<PipeLock>(std::move(mutex), names->pipe, std::move(on_second_launch));
  if (auto started = lock->start(); !started) return fail(started.error());
  return InstanceClaim{std::move(lock), false};
}

SecondLaunch this_launch() {
  SecondLaunch launch;
  int count = 0;
  if (wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) launch.args.push_back(win32::narrow(args[i]));
    ::LocalFree(args);
  }
  std::error_code ignored;
  launch.cwd = std::filesystem::current_path(ignored).string();
  return launch;
}

}  // namespace larkscrib::platform
