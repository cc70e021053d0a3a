#pragma once
// What every single-instance backend shares, run against each one between threads of one test
// process, which stand for the running instance, later launches and other programs of the same
// user. A driver claims the instance under a name of its own and plays a raw peer:
//
//   struct Driver {
//     // claim_instance with limits that a loaded machine cannot overrun.
//     Result<InstanceClaim> claim(const SecondLaunch&, std::function<void(SecondLaunch)>);
//     // Sends `message` as one whole message, framed as a later launch frames it, and gives
//     // what the instance answered until it closed the connection.
//     std::string answer_to(const std::string& message);
//     // Connections that have not sent a whole message and stay open while the value lives.
//     auto stall_connections();
//     // A program and a working folder as the platform writes them.
//     static constexpr const char* kProgram;
//     static constexpr const char* kFolder;
//   };
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "fakes/log_capture.h"
#include "platform/single_instance.h"

namespace larkscrib::platform {

template <class Driver>
class SingleInstanceBehaviour : public ::testing::Test {
 protected:
  Result<InstanceClaim> claim(const SecondLaunch& launch) {
    return driver_.claim(launch, [this](SecondLaunch heard) {
      std::lock_guard lock(mutex_);
      heard_.push_back(std::move(heard));
    });
  }

  std::vector<SecondLaunch> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

  Driver driver_;
  const SecondLaunch first_{{"first"}, Driver::kFolder};
  const SecondLaunch second_{{Driver::kProgram, "--ignored"}, Driver::kFolder};

 private:
  std::mutex mutex_;
  std::vector<SecondLaunch> heard_;
};

TYPED_TEST_SUITE_P(SingleInstanceBehaviour);

TYPED_TEST_P(SingleInstanceBehaviour, ALaterLaunchHandsItsCommandLineToTheRunningOne) {
  auto first = this->claim(this->first_);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(first->lock, nullptr);
  EXPECT_FALSE(first->signalled_other);

  auto second = this->claim(this->second_);

  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->signalled_other);
  EXPECT_EQ(second->lock, nullptr);
  ASSERT_EQ(this->heard().size(), 1u) << "acknowledged only once the running instance has it";
  EXPECT_EQ(this->heard()[0].args, this->second_.args);
  EXPECT_EQ(this->heard()[0].cwd, this->second_.cwd);

  // Once the running instance has gone, the next launch runs.
  first->lock.reset();
  auto third = this->claim(this->second_);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_NE(third->lock, nullptr);
  EXPECT_FALSE(third->signalled_other);
}

// A file name from an older locale is not UTF-8; the launch still reaches the running one.
TYPED_TEST_P(SingleInstanceBehaviour, ArgumentsThatAreNotUtf8ArriveWithReplacementCharacters) {
  auto first = this->claim(this->first_);
  ASSERT_TRUE(first.ok()) << first.error();

  auto second = this->claim({{"larkscrib", "caf\xe9.wav"}, "/home/\xff"});

  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->signalled_other);
  ASSERT_EQ(this->heard().size(), 1u);
  EXPECT_EQ(this->heard()[0].args, (std::vector<std::string>{"larkscrib", "caf\uFFFD.wav"}));
  EXPECT_EQ(this->heard()[0].cwd, "/home/\uFFFD");
}

TYPED_TEST_P(SingleInstanceBehaviour, BadMessagesAreDroppedWithAWarningAndServingGoesOn) {
  fakes::LogCapture log;
  auto first = this->claim(this->first_);
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string deep = std::string(30'000, '[') + std::string(30'000, ']');
  struct Case {
    std::string sent;
    const char* warning;
  };
  const Case cases[] = {
      {"{\"cwd\":1}", "malformed"},
      {"{\"args\":\"--x\",\"cwd\":\"/\"}", "malformed"},
      {"{\"args\":[1],\"cwd\":\"/\"}", "malformed"},
      {"[\"args\"]", "malformed"},
      {"not json", "malformed"},
      {"{\"args\":" + deep + ",\"cwd\":\"/\"}", "malformed"},
      {std::string(70'000, ' '), "more than 65536 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(this->driver_.answer_to(c.sent), "") << c.sent.substr(0, 40);
  }

  auto second = this->claim(this->second_);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->signalled_other);
  ASSERT_EQ(this->heard().size(), 1u);
  EXPECT_EQ(this->heard()[0].args, this->second_.args);

  first->lock.reset();  // the listener has finished logging
  for (const auto& c : cases) EXPECT_THAT(log.text(), ::testing::HasSubstr(c.warning));
  EXPECT_THAT(log.text(),
              ::testing::HasSubstr("warning single instance: dropping a malformed message"));
}

// Connections that have not sent a whole message stay until the listener's deadline for them;
// the later launch is served meanwhile, before it gives up waiting.
TYPED_TEST_P(SingleInstanceBehaviour, StalledConnectionsDoNotHoldUpTheNextLaunch) {
  auto first = this->claim(this->first_);
  ASSERT_TRUE(first.ok()) << first.error();
  auto stalled = this->driver_.stall_connections();

  auto second = this->claim(this->second_);

  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->signalled_other);
  EXPECT_EQ(this->heard().size(), 1u) << "the launch was not served before it gave up waiting";
  first->lock.reset();
}

REGISTER_TYPED_TEST_SUITE_P(SingleInstanceBehaviour, ALaterLaunchHandsItsCommandLineToTheRunningOne,
                            ArgumentsThatAreNotUtf8ArriveWithReplacementCharacters,
                            BadMessagesAreDroppedWithAWarningAndServingGoesOn,
                            StalledConnectionsDoNotHoldUpTheNextLaunch);

}  // namespace larkscrib::platform
