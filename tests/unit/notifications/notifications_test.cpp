/*
 * Calls the notification functions with a FakeNotifier, which records attempts separately from
 * notifications shown and can be told to refuse. The refusal test also swaps the default logger
 * for one that writes to a string, since that is where the reason ends up.
 */
#include "notifications/notifications.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "fakes/fake_notifier.h"

namespace larkscrib {
namespace {

using fakes::FakeNotifier;

std::string repeat(std::string_view unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(NotifyTranscriptionPreview, CutsAfterOneHundredCharactersNeverInsideOne) {
  struct Case {
    std::string text, body;
  };
  // One character in two UTF-8 bytes. For 150 of them the cut must come after 200 bytes, not 100,
  // or only 50 would be shown.
  const std::string e_acute = "\xC3\xA9";
  // The dots are added only when something was cut: 100 characters stay as they are, while 101
  // become 100 plus "...". Empty text still produces a notification.
  const Case cases[] = {
      {"", ""},
      {"short text", "short text"},
      {repeat("a", 100), repeat("a", 100)},
      {repeat("a", 101), repeat("a", 100) + "..."},
      {repeat(e_acute, 100), repeat(e_acute, 100)},
      {repeat(e_acute, 150), repeat(e_acute, 100) + "..."},
  };
  for (const auto& c : cases) {
    FakeNotifier notifier;
    notify_transcription_preview(notifier, c.text);
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0], (FakeNotifier::Shown{"LarkScrib", c.body}));
  }
}

TEST(Notify, ARefusedNotificationIsLoggedWithItsReason) {
  std::ostringstream lines;
  auto previous = spdlog::default_logger();
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%l %v", spdlog::pattern_time_type::local, "\n"));  // "\n" on Windows too
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));

  FakeNotifier notifier;
  notifier.refuse = "org.freedesktop.Notifications was not provided by any .service files";
  notify(notifier, "LarkScrib \xE2\x80\x94 Error", "Cannot connect");
  // Restored before lines goes out of scope, because the capturing sink writes to that stream.
  spdlog::set_default_logger(previous);

  EXPECT_EQ(notifier.attempts.size(), 1u);
  EXPECT_TRUE(notifier.shown.empty());
  // The warning comes first and the title is logged even after a refusal. The body, "Cannot
  // connect", must not appear in the log.
  EXPECT_EQ(lines.str(),
            "warning notification not shown: org.freedesktop.Notifications was not provided by any "
            ".service files\ninfo notification: LarkScrib \xE2\x80\x94 Error\n");
}

}  // namespace
}  // namespace larkscrib

namespace larkscrib {
namespace {

TEST(Notify, ShowsTitleAndBody) {
  FakeNotifier notifier;
  notify(notifier, "LarkScrib \xE2\x80\x94 Error", "No speech detected");
  EXPECT_EQ(
      notifier.shown,
      (std::vector<FakeNotifier::Shown>{{"LarkScrib \xE2\x80\x94 Error", "No speech detected"}}));
}

// Has to be the first init_notifications call in its process, because the notifier set first
// stays.
TEST(Notifications, InitKeepsTheFirstNotifier) {
  FakeNotifier first, second;
  init_notifications(first);
  init_notifications(second);
  EXPECT_EQ(notifications_notifier(), &first);
}

}  // namespace
}  // namespace larkscrib
