// A microphone lost in the middle of a recording ends the capture: what was heard before goes on
// as after a stop, and the user is told that the microphone was lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline_fixture.h"

namespace larkscrib {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Kind;
using namespace std::chrono_literals;
using Shown = fakes::FakeNotifier::Shown;

const Shown kLost{"LarkScrib — Error", "Microphone lost: Entity killed"};

class LostMicrophone : public testing::Pipeline {};

TEST_F(LostMicrophone, WhatWasHeardBeforeIsDeliveredAndTheLossIsTold) {
  mic_->speak(2s);
  mic_->lose("Entity killed");
  run(toggle_recording(app_));
  // Nobody stops it: the loss does.
  ASSERT_TRUE(wait_for(Kind::Idle));
  settle();
  EXPECT_THAT(published(), ElementsAre("\"recording\"", "\"transcribing\"", "\"idle\""));
  EXPECT_EQ(app_.fake_clipboard().text, "hello world");
  EXPECT_EQ(transcriber_->asked().size(), 1u);
  EXPECT_THAT(notifications(), ElementsAre(kLost, Shown{"LarkScrib", "hello world"}));
  EXPECT_FALSE(cancel_key_registered());
  EXPECT_FALSE(recording_file_exists());
  EXPECT_THAT(log(), HasSubstr("error Audio stream error: Entity killed"));
}

TEST_F(LostMicrophone, TooLittleBeforeTheLossEndsInIdleWithOnlyTheLossTold) {
  mic_->speak(500ms);
  mic_->lose("Entity killed");
  run(toggle_recording(app_));
  ASSERT_TRUE(wait_for(Kind::Idle));
  settle();
  EXPECT_THAT(published(), ElementsAre("\"recording\"", "\"idle\""));
  EXPECT_THAT(notifications(), ElementsAre(kLost));
  EXPECT_EQ(transcriber_->asked().size(), 0u);
  EXPECT_FALSE(cancel_key_registered());
  EXPECT_FALSE(recording_file_exists());
}

// The push-to-talk key still held after the loss: its release finds the recording over.
TEST_F(LostMicrophone, APushToTalkRecordingEndsWithoutItsRelease) {
  mic_->speak(2s);
  mic_->lose("Entity killed");
  run(ptt_start(app_));
  ASSERT_TRUE(wait_for(Kind::Idle));
  run(ptt_stop(app_));
  settle();
  EXPECT_EQ(app_.fake_clipboard().text, "hello world");
  EXPECT_THAT(notifications(), ElementsAre(kLost, Shown{"LarkScrib", "hello world"}));
  EXPECT_THAT(log(), HasSubstr("warning ptt_stop: not recording, ignoring"));
}

}  // namespace
}  // namespace larkscrib
