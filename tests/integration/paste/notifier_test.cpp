// libnotify against the headless desktop's notification daemon, and without any.
#include <gtest/gtest.h>
#include <pango/pango.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "integration/support/poll.h"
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

  // The desktop's bus monitor writes the call to its log as it passes.
  std::string text;
  testing::poll_until([&] { return (text = read_log(log)).find(body) != std::string::npos; });
  const auto at = text.find(body);
  ASSERT_NE(at, std::string::npos);
  const auto title = text.rfind("LarkScrib Update Available", at);
  EXPECT_NE(title, std::string::npos);
}

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

// The text the daemon displayed for the notification titled `summary`: its markup as the
// daemon's history keeps it, rendered to plain text. None until it is there.
std::optional<std::string> displayed_text(const std::string& summary) {
  run("dunstctl close-all");
  auto history = nlohmann::json::parse(run("dunstctl history"), nullptr, false);
  if (history.is_discarded()) return std::nullopt;
  for (const auto& entry : history["data"][0]) {
    if (entry["summary"]["data"] != summary) continue;
    const auto markup = entry["message"]["data"].get<std::string>();
    gchar* text = nullptr;
    if (!pango_parse_markup(markup.c_str(), -1, 0, nullptr, &text, nullptr, nullptr)) {
      return "unparsable markup: " + markup;
    }
    std::string plain(text);
    g_free(text);
    return plain;
  }
  return std::nullopt;
}

TEST(LibnotifyNotifier, TextThatLooksLikeMarkupIsShownAsWritten) {
  ASSERT_NE(std::getenv("HL_NOTIFY_LOG"), nullptr) << "run inside tests/headless/run.sh";
  LibnotifyNotifier notifier;
  const std::string title = "LarkScrib <b>& " + std::to_string(getpid());
  const std::string body = "<b>& a < b & c <a href=\"https://example.com\">link</a>";
  ASSERT_TRUE(notifier.show(title, body).ok());

  std::optional<std::string> shown;
  testing::poll_until([&] { return (shown = displayed_text(title)).has_value(); },
                      testing::kHangGuard, std::chrono::milliseconds(100));
  ASSERT_TRUE(shown.has_value()) << "the daemon never showed the notification";
  EXPECT_EQ(*shown, title + "\n" + body);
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
