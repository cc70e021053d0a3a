// libnotify against the headless desktop's notification daemon, and without any.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "notifications/notifications.h"
#include "platform/linux/libnotify_notifier.h"

namespace larkscrib {
namespace {

using platform::linux_impl::LibnotifyNotifier;

std::string read_log(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LibnotifyNotifier, ReachesTheNotificationServiceWithTitleAndBody) {
  const char* log = std::getenv("HL_NOTIFY_LOG");
  ASSERT_NE(log, nullptr) << "run inside tests/headless/run.sh";
  LibnotifyNotifier notifier;
  const std::string body = "Version 99.0.0 is ready to install. " + std::to_string(getpid());
  ASSERT_TRUE(notifier.show("LarkScrib Update Available", body).ok());

  std::string text;
  for (int i = 0; i < 50 && text.find(body) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    text = read_log(log);
  }
  const auto at = text.find(body);
  ASSERT_NE(at, std::string::npos);
  const auto title = text.rfind("LarkScrib Update Available", at);
  EXPECT_NE(title, std::string::npos);
}

TEST(LibnotifyNotifier, WithoutAServiceFailsAndNotifyStillReturns) {
  // A bus address where nothing listens: the service is missing altogether.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/larkscrib-bus", 1);
  LibnotifyNotifier notifier;
  auto shown = notifier.show("LarkScrib", "nobody listens");
  EXPECT_FALSE(shown.ok());
  notify(notifier, "LarkScrib", "still returns");
}

}  // namespace
}  // namespace larkscrib
