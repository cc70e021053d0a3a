#include "notifications/queued_notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/log_capture.h"

namespace larkscrib {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A notification service that hangs, as a daemon that stopped answering does, until the test
// opens its gate; it refuses titles that start with "refuse".
class HangingService final : public platform::Notifier {
 public:
  Result<void> show(std::string_view title, std::string_view body) override {
    std::unique_lock lock(mutex_);
    ++inside_;
    most_inside_ = std::max(most_inside_, inside_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
    shown_.push_back(std::string(title) + ": " + std::string(body));
    changed_.notify_all();
    if (title.starts_with("refuse")) return fail("the service refused " + std::string(body));
    return {};
  }

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // True once `count` calls have entered the service.
  bool wait_inside(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return inside_ >= count; });
  }
  std::vector<std::string> wait_shown(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return shown_.size() >= count; });
    return shown_;
  }
  int most_inside() {
    std::lock_guard lock(mutex_);
    return most_inside_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int inside_ = 0, most_inside_ = 0;
  std::vector<std::string> shown_;
};

TEST(QueuedNotifier, ReturnsWhileTheServiceHangsThenDeliversOneAtATimeInOrder) {
  HangingService service;
  Runtime runtime;
  QueuedNotifier notifier(runtime, service);

  // Each call would wait for the gate if it reached the service on the caller's thread.
  for (const char* body : {"first", "second", "third"}) {
    EXPECT_TRUE(notifier.show("LarkScrib", body).ok());
  }
  ASSERT_TRUE(service.wait_inside(1));
  service.open();

  EXPECT_THAT(service.wait_shown(3),
              ElementsAre("LarkScrib: first", "LarkScrib: second", "LarkScrib: third"));
  EXPECT_EQ(service.most_inside(), 1);
}

// The shell may drop its notifier while a delivery waits on the service: what was queued still
// goes out, and the delivery touches nothing of the notifier that is gone.
TEST(QueuedNotifier, WhatWasQueuedIsDeliveredAfterTheNotifierIsGone) {
  HangingService service;
  Runtime runtime;
  auto notifier = std::make_unique<QueuedNotifier>(runtime, service);
  ASSERT_TRUE(notifier->show("LarkScrib", "first").ok());
  ASSERT_TRUE(notifier->show("LarkScrib", "second").ok());
  ASSERT_TRUE(service.wait_inside(1));

  notifier.reset();
  service.open();
  EXPECT_THAT(service.wait_shown(2), ElementsAre("LarkScrib: first", "LarkScrib: second"));
  EXPECT_TRUE(runtime.shutdown(30s));
}

TEST(QueuedNotifier, RefusalsAreLoggedAndAFullQueueRefusesMore) {
  fakes::LogCapture log;
  HangingService service;
  Runtime runtime;
  QueuedNotifier notifier(runtime, service);

  ASSERT_TRUE(notifier.show("refuse", "while hung").ok());
  ASSERT_TRUE(service.wait_inside(1));
  for (std::size_t i = 0; i < QueuedNotifier::kMaxWaiting; ++i) {
    ASSERT_TRUE(notifier.show("LarkScrib", std::to_string(i)).ok()) << i;
  }
  const auto refused = notifier.show("LarkScrib", "one too many");
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("too many notifications"));

  service.open();
  const auto shown = service.wait_shown(QueuedNotifier::kMaxWaiting + 1);
  EXPECT_EQ(shown.size(), QueuedNotifier::kMaxWaiting + 1);
  EXPECT_EQ(shown.back(), "LarkScrib: " + std::to_string(QueuedNotifier::kMaxWaiting - 1));
  // Logged by the delivery once the service answers, not by the caller.
  ASSERT_TRUE(runtime.shutdown(30s));
  EXPECT_THAT(log.text(),
              HasSubstr("warning notification not shown: the service refused while hung"));
}

// Quitting while the daemon hangs: shutdown gives up on the stuck delivery after its limit, and
// the delivery, once the daemon answers, still reads its own texts.
TEST(QueuedNotifier, ShutdownDoesNotWaitForAHungServiceBeyondItsLimit) {
  HangingService service;
  Runtime runtime;
  QueuedNotifier notifier(runtime, service);
  ASSERT_TRUE(notifier.show("LarkScrib", "update installed").ok());
  ASSERT_TRUE(service.wait_inside(1));

  EXPECT_FALSE(runtime.shutdown(100ms));
  service.open();
  EXPECT_THAT(service.wait_shown(1), ElementsAre("LarkScrib: update installed"));
}

}  // namespace
}  // namespace larkscrib
