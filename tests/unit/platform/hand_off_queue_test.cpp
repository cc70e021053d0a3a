// The queue behind the main-loop hand-offs, woken by a loop the test plays: every wake asked for
// is one later call of `run_one`.
#include "platform/hand_off_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/block_on.h"

namespace larkscrib::platform {
namespace {

class ScriptedLoop final : public HandOffQueue::Waker {
 public:
  bool wake() override {
    if (refuse_next_ > 0) {
      --refuse_next_;
      return false;
    }
    ++pending_;
    return true;
  }
  void rest() override { ++rests_; }

  // Serves every wake asked for so far, and those asked for meanwhile.
  void serve() {
    while (pending_ > 0) {
      --pending_;
      queue.run_one();
    }
  }

  std::atomic<int> refuse_next_{0};
  std::atomic<int> pending_{0};
  std::atomic<int> rests_{0};
  HandOffQueue queue{*this};
};

TEST(HandOffQueue, RunsEachItemOnceInOrderAndRestsWhenAWakeFindsItEmpty) {
  ScriptedLoop loop;
  std::vector<int> ran;
  for (int i = 1; i <= 3; ++i) loop.queue.post([&ran, i] { ran.push_back(i); });
  EXPECT_EQ(loop.pending_, 1) << "one wake for a burst of posts";
  loop.queue.post([&] {
    ran.push_back(4);
    loop.queue.post([&] { ran.push_back(5); });
  });
  loop.serve();
  EXPECT_EQ(ran, (std::vector{1, 2, 3, 4, 5}));
  EXPECT_EQ(loop.rests_, 1);
  EXPECT_FALSE(loop.queue.run_one()) << "a wake without work";

  loop.queue.post([&] { ran.push_back(6); });
  EXPECT_EQ(loop.pending_, 1) << "a rested loop is woken again";
  loop.serve();
  EXPECT_EQ(ran.back(), 6);
}

// A wake the loop could not take (a full message queue) loses nothing: the next post wakes it.
TEST(HandOffQueue, AfterAFailedWakeTheNextPostWakesTheLoop) {
  ScriptedLoop loop;
  std::vector<std::string> ran;
  loop.refuse_next_ = 1;
  loop.queue.post([&] { ran.push_back("refused"); });
  EXPECT_EQ(loop.pending_, 0);
  loop.queue.post([&] { ran.push_back("next"); });
  loop.refuse_next_ = 1;  // the wake asked for while the first item is taken
  loop.serve();
  EXPECT_EQ(ran, (std::vector<std::string>{"refused"}));
  loop.queue.post([&] { ran.push_back("last"); });
  loop.serve();
  EXPECT_EQ(ran, (std::vector<std::string>{"refused", "next", "last"}));
}

TEST(HandOffQueue, ClosingLetsTheLoopRestAndDropsWorkUnrun) {
  ScriptedLoop loop;
  auto witness = std::make_shared<int>(0);
  loop.queue.post([witness] { ADD_FAILURE() << "ran after close"; });
  loop.queue.close();
  EXPECT_EQ(loop.rests_, 1);
  loop.queue.post([witness] { ADD_FAILURE() << "ran after close"; });
  loop.serve();
  EXPECT_EQ(witness.use_count(), 1);
}

// Posts race the loop going idle: a wake lost there would leave work queued for good.
TEST(HandOffQueue, PostsFromManyThreadsWhileTheLoopRunsAllRunInEachThreadsOrder) {
  ScriptedLoop loop;
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        loop.queue.post([&, t, i] {
          seen[t].push_back(i);
          ++done;
        });
        if (i % 64 == 0) std::this_thread::yield();
      }
    });
  }
  const bool all_ran = fakes::wait_until([&] {
    loop.serve();
    return done == kThreads * kEach;
  });
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(all_ran) << done << " of " << kThreads * kEach << " ran";
  for (const auto& order : seen) {
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kEach));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  }
}

}  // namespace
}  // namespace larkscrib::platform
