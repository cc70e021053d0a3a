// The desktop's notification daemon killed while the program runs: a notification then fails
// at once with the bus's reason, which the log gives, and once a daemon is back notifications
// reach it again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "fakes/log_capture.h"
#include "fakes/temp_folder.h"
#include "integration/support/poll.h"
#include "notifications/notifications.h"
#include "platform/linux/libnotify_notifier.h"

namespace larkscrib {
namespace {

using ::testing::HasSubstr;

pid_t spawn(const char* program, const char* argument = nullptr) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp(program, program, argument, nullptr);
    ::_exit(127);
  }
  return pid;
}

void end(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

bool daemon_on_bus() {
  return std::system(
             "gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m "
             "org.freedesktop.DBus.NameHasOwner org.freedesktop.Notifications 2>/dev/null | "
             "grep -q true") == 0;
}

// A session bus of the test's own, so that the desktop's daemon, which other tests share, is
// left alone; the process's bus connection is made on first use, after this. It starts no
// notification daemon by itself: one that is gone stays gone.
class PrivateBus {
 public:
  PrivateBus() {
    const auto services = folder_.path() / "dbus-1" / "services";
    std::filesystem::create_directories(services);
    std::ofstream(services / "org.freedesktop.Notifications.service")
        << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n";
    const std::string command = "XDG_DATA_HOME='" + folder_.path().string() +
                                "' dbus-daemon --session --fork --print-address=1 --print-pid=1";
    FILE* out = ::popen(command.c_str(), "r");
    char address[512] = {}, pid[32] = {};
    if (out && std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out)) {
      std::string text(address);
      text.erase(text.find_last_not_of("\n") + 1);
      ::setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
      pid_ = std::atoi(pid);
    }
    if (out) ::pclose(out);
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  bool running() const { return pid_ > 0; }

 private:
  testing::TempFolder folder_;
  pid_t pid_ = -1;
};

class NotificationDaemonGone : public ::testing::Test {
 protected:
  void start_daemon() {
    daemon_ = spawn("dunst");
    ASSERT_TRUE(testing::poll_until(daemon_on_bus)) << "the notification daemon did not start";
  }
  void kill_daemon() {
    end(daemon_);
    // The bus lets the name go once it has seen the connection close.
    ASSERT_TRUE(testing::poll_until([] { return !daemon_on_bus(); }));
  }
  void TearDown() override { end(daemon_); }

  PrivateBus bus_;
  pid_t daemon_ = -1;
};

TEST_F(NotificationDaemonGone, NotifyingFailsWithTheReasonAndWorksOnceADaemonIsBack) {
  ASSERT_TRUE(bus_.running());
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside tests/headless/run.sh";
  platform::linux_impl::LibnotifyNotifier notifier;
  start_daemon();
  ASSERT_TRUE(notifier.show("LarkScrib", "before").ok());

  kill_daemon();
  const auto shown = notifier.show("LarkScrib", "while gone");
  ASSERT_FALSE(shown.ok());
  EXPECT_THAT(shown.error(), HasSubstr("org.freedesktop.Notifications"));
  {
    fakes::LogCapture log;
    notify(notifier, "LarkScrib \xE2\x80\x94 Error", "while gone");
    EXPECT_THAT(log.text(), HasSubstr("warning notification not shown: "));
    EXPECT_THAT(log.text(), HasSubstr("org.freedesktop.Notifications"));
  }

  start_daemon();
  const auto again = notifier.show("LarkScrib", "after");
  EXPECT_TRUE(again.ok()) << again.error();
}

}  // namespace
}  // namespace larkscrib
