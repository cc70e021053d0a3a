/*
 * Checks that an InvokeResolver delivers exactly one answer: the first resolve() or reject() wins,
 * and dropping the last copy unanswered fails the call. Recorder collects answers through a
 * callback that holds its address, so it must outlive its resolvers.
 */
#include "app/invoke.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace larkscrib::shell {
namespace {

struct Answer {
  bool ok;
  std::string text;
};

struct Recorder {
  std::vector<Answer> answers;
  InvokeResolver resolver() {
    return InvokeResolver([this](bool ok, std::string text) { answers.push_back({ok, text}); });
  }
};

TEST(InvokeResolver, AnswersOnceWithJsonText) {
  Recorder r;
  {
    // The block destroys the resolver before the count, which shows that destruction adds no
    // second answer.
    InvokeResolver resolver = r.resolver();
    resolver.resolve({{"a", 1}});
    resolver.reject("Error: too late");
    EXPECT_TRUE(resolver.answered());
  }
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_TRUE(r.answers[0].ok);
  EXPECT_EQ(r.answers[0].text, R"({"a":1})");
}

TEST(InvokeResolver, RejectionIsTheTextAsJsonStringUnchanged) {
  Recorder r;
  r.resolver().reject("Error: PTT hotkey is \"taken\"");
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_FALSE(r.answers[0].ok);
  EXPECT_EQ(nlohmann::json::parse(r.answers[0].text), "Error: PTT hotkey is \"taken\"");
}

TEST(InvokeResolver, DroppedWithoutAnswerFailsTheCallOnce) {
  Recorder r;
  {
    InvokeResolver resolver = r.resolver();
    InvokeResolver copy = resolver;  // copies share one channel
  }
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_FALSE(r.answers[0].ok);
}

TEST(InvokeResolver, ConcurrentAnswersSettleExactlyOnce) {
  std::atomic<int> replies{0};
  for (int round = 0; round < 200; ++round) {
    // Either thread may win, so only the total is checked. The resolver dies with its round, so an
    // extra reply on destruction would count too.
    InvokeResolver resolver([&](bool, std::string) { ++replies; });
    std::thread a([resolver] { resolver.resolve(nullptr); });
    std::thread b([resolver] { resolver.reject("x"); });
    a.join();
    b.join();
  }
  EXPECT_EQ(replies.load(), 200);
}

}  // namespace
}  // namespace larkscrib::shell
