/*
 * Checks that an application hands out shared state by its type, one object per type, and that
 * FakeApp records events and fails on demand as the other tests expect.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include "fakes/fake_app.h"

namespace larkscrib {
namespace {

struct Counter {
  int value = 0;
};
struct Other {};

TEST(App, ManagedStateIsFoundByTypeAndShared) {
  fakes::FakeApp app;
  app.manage(std::make_shared<Counter>());
  app.state<Counter>().value = 7;
  EXPECT_EQ(app.state<Counter>().value, 7);
  // try_state returns null for a type that was not registered, where state ends the process.
  EXPECT_EQ(app.try_state<Other>(), nullptr);
}

TEST(AppDeathTest, MissingOrDoubleRegisteredStateIsFatal) {
  // The block runs in a child process, and the text is matched against what it prints to stderr
  // before dying.
  EXPECT_DEATH(
      {
        fakes::FakeApp app;
        app.state<Other>();
      },
      "is not managed");
  EXPECT_DEATH(
      {
        fakes::FakeApp app;
        app.manage(std::make_shared<Other>());
        app.manage(std::make_shared<Other>());
      },
      "is already managed");
}

TEST(FakeApp, RecordsEmittedEventsAndFailsOnRequest) {
  fakes::FakeApp app;
  ASSERT_TRUE(app.emit("audio-level", 0.5).ok());
  app.fail_emits("window gone");
  auto refused = app.emit("recording-state-changed", "\"idle\"");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "window gone");
  // The refused event is not recorded; only the one sent before fail_emits remains.
  EXPECT_EQ(app.events(), (std::vector<fakes::EmittedEvent>{{"audio-level", 0.5}}));
}

TEST(FakeApp, DataFolderIsOptional) {
  EXPECT_FALSE(fakes::FakeApp().app_data_dir().ok());
  EXPECT_EQ(fakes::FakeApp("/tmp/x").app_data_dir().value(), "/tmp/x");
}

}  // namespace
}  // namespace larkscrib
