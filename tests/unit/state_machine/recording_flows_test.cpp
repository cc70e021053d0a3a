/*
 * Runs the recording flows from start to delivery on the Pipeline fixture's fakes and checks
 * states, events, notifications and the log. A test scripts the microphone before it starts a
 * flow; the capture then ends by a second toggle, a release, a cancel, a limit or silence, and a
 * task carries it on to the fake transcriber and the clipboard. Flows run on the runtime while the
 * test acts as the main thread, so tests wait for a condition instead of sleeping. Gates and a
 * hand-fired timer hold a flow at a chosen point, which makes the overlapping cases repeatable.
 * Since Idle can be seen before a task's last steps are done, checks on its leftovers come after
 * settle() or wait_until_quiet().
 */
#include "state_machine/recording_flows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/resample.h"
#include "commands/invoke_handler.h"
#include "fakes/gate.h"
#include "fakes/main_thread_wait.h"
#include "pipeline_fixture.h"
#include "runtime/oneshot.h"
#include "state_machine/recording_task.h"
#include "test_wav.h"
#include "tray/tray.h"

namespace larkscrib {
namespace {

using fakes::Gate;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Kind;
using ::testing::Not;
using namespace std::chrono_literals;

class RecordingFlows : public testing::Pipeline {
 protected:
  // A whole toggled dictation of `speech`, back to Idle.
  void dictate(std::chrono::seconds speech) {
    // The speech is scripted before the start, and the stop waits until the microphone is spent,
    // so the capture's length is the same on every run. A failed assertion returns only from this
    // helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    mic_->speak(speech);
    run(toggle_recording(app_));
    ASSERT_TRUE(fakes::wait_until([&] { return mic_->spent(); }));
    run(toggle_recording(app_));
    ASSERT_TRUE(wait_for(Kind::Idle));
  }
};

TEST_F(RecordingFlows, ToggleRecordsAndASecondToggleDeliversTheText) {
  mic_->speak(2s);
  run(toggle_recording(app_));
  EXPECT_TRUE(state_.recording_state().is(Kind::Recording));
  EXPECT_EQ(source(), RecordingSource::Toggle);
  // The start notes the active window's name, which a delivery with paste_to_original_window uses
  // later.
  EXPECT_EQ(state_.active_app_info(), "Editor");
  EXPECT_TRUE(cancel_key_registered());

  ASSERT_TRUE(fakes::wait_until([&] { return mic_->spent(); }));
  run(toggle_recording(app_));
  EXPECT_FALSE(cancel_key_registered());
  // A stop by the user sets the flag that ends the capture; a capture that ends by itself leaves
  // it false.
  EXPECT_TRUE(state_.stop_flag()->load());
  EXPECT_EQ(source(), std::nullopt);

  ASSERT_TRUE(wait_for(Kind::Idle));
  // The task publishes Idle before it has cleared its slots, so its remaining steps are let
  // through before they are checked.
  settle();
  EXPECT_THAT(published(), ElementsAre("\"recording\"", "\"transcribing\"", "\"idle\""));
  EXPECT_EQ(app_.fake_clipboard().text, "hello world");
  EXPECT_THAT(app_.events_named("transcription-complete"),
              ElementsAre(fakes::EmittedEvent{"transcription-complete", "hello world"}));
  EXPECT_THAT(notifications(), ElementsAre(fakes::FakeNotifier::Shown{"LarkScrib", "hello world"}));
  EXPECT_EQ(transcriber_->asked().size(), 1u);
  // These helpers take what they find in the slot, so each can be asked meaningfully only once per
  // recording.
  EXPECT_FALSE(holds_stop_signal());
  EXPECT_FALSE(holds_recording_task());
  EXPECT_FALSE(recording_file_exists());
  EXPECT_THAT(
      log(),
      AllOf(HasSubstr("info toggle_recording: current state = Idle"),
            HasSubstr("debug active app: Some(\"Editor\")"), HasSubstr("info recording started"),
            HasSubstr("info stopping recording..."), HasSubstr("info audio captured: "),
            HasSubstr("info transcription: hello world")));
}

// The capture, converted to 16 kHz while it ran, reaches the energy check from memory and the
// backend as the file: exactly the one-pass conversion of what the microphone delivered.
TEST_F(RecordingFlows, TheCaptureGoesFromMemoryToTheEnergyCheckAndAsAFileToTheBackend) {
  ASSERT_NO_FATAL_FAILURE(dictate(2s));

  // Converts the delivered samples again in a single pass; the pieces converted during the capture
  // must add up to the same values, with no seam between chunks.
  std::vector<std::int16_t> expected;
  for (float sample : resample(mic_->delivered(), 48000, 16000)) {
    expected.push_back(f32_to_i16(sample));
  }
  // 2 s are 96000 samples, which fill 93.75 chunks and so take 94. 94 * 1024 = 96256 samples, and
  // a third of that, 32085.33, rounds up to 32086.
  ASSERT_EQ(expected.size(), 32086u);  // 2 s at 48 kHz: 94 chunks of 1024, a third of them
  const auto asked = transcriber_->asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].wav, testing::wav_bytes(expected));
  EXPECT_EQ(asked[0].base_url, kBackendUrl);
  EXPECT_EQ(asked[0].device_id, "device-1");
  EXPECT_EQ(asked[0].language, settings_.language);
  EXPECT_THAT(log(), HasSubstr("debug energy check of 32086 samples in memory in "));
  EXPECT_FALSE(recording_file_exists());
}

TEST_F(RecordingFlows, ToggleForcesStuckStatesBackToIdle) {
  // One toggle only leads back to Idle and starts no recording; the next toggle would. The same
  // fixture serves both rounds because each forces its own state first.
  for (Kind stuck : {Kind::Transcribing, Kind::Error}) {
    force(stuck);
    run(toggle_recording(app_));
    EXPECT_TRUE(state_.recording_state().is(Kind::Idle));
    EXPECT_EQ(published().back(), "\"idle\"");
  }
  EXPECT_THAT(log(), HasSubstr("warning force-resetting stuck state to Idle"));
  EXPECT_EQ(transcriber_->asked().size(), 0u);
}

TEST_F(RecordingFlows, TheMainHotkeyAndPushToTalkLeaveEachOthersRecordingsAlone) {
  run(ptt_start(app_));
  ASSERT_EQ(source(), RecordingSource::PushToTalk);
  run(toggle_recording(app_));
  EXPECT_TRUE(state_.recording_state().is(Kind::Recording));
  EXPECT_THAT(log(), HasSubstr("warning toggle_recording: PTT recording in progress, ignoring"));
  // The ignored toggle left the push-to-talk recording running, so it is cancelled to reach Idle
  // for the opposite case.
  run(cancel_recording(app_));

  run(toggle_recording(app_));
  // Neither the press nor the release may touch the toggled recording: the press finds the state
  // not Idle, and the release finds a source other than PushToTalk.
  run(ptt_start(app_));
  run(ptt_stop(app_));
  EXPECT_TRUE(state_.recording_state().is(Kind::Recording));
  EXPECT_EQ(source(), RecordingSource::Toggle);
  EXPECT_THAT(log(), AllOf(HasSubstr("warning ptt_start: not idle, ignoring"),
                           HasSubstr("warning ptt_stop: recording not started by PTT, ignoring")));
}

TEST_F(RecordingFlows, PushToTalkRecordsWhileTheKeyIsHeld) {
  mic_->speak(2s);
  run(ptt_start(app_));
  EXPECT_TRUE(state_.recording_state().is(Kind::Recording));
  EXPECT_EQ(source(), RecordingSource::PushToTalk);
  ASSERT_TRUE(fakes::wait_until([&] { return mic_->spent(); }));
  run(ptt_stop(app_));
  EXPECT_EQ(source(), std::nullopt);
  ASSERT_TRUE(wait_for(Kind::Idle));
  settle();
  EXPECT_EQ(app_.fake_clipboard().text, "hello world");
}

TEST_F(RecordingFlows, PushToTalkIgnoresPressesOutsideIdle) {
  // Unlike a toggle, push-to-talk does not reset a stuck Transcribing or Error; both calls leave
  // the state as it is.
  for (Kind busy : {Kind::Transcribing, Kind::Error}) {
    force(busy);
    run(ptt_start(app_));
    run(ptt_stop(app_));
    EXPECT_EQ(state_.recording_state().kind(), busy);
  }
  EXPECT_THAT(log(), AllOf(HasSubstr("warning ptt_start: not idle, ignoring"),
                           HasSubstr("warning ptt_stop: not recording, ignoring")));
}

// The release's task runs while the press's start still waits in its microphone check.
TEST_F(RecordingFlows, AReleaseBeforeTheStartHasBegunStillStopsThatRecording) {
  mic_->speak(3s);
  Gate released;
  hooks_->hold_mic_checks(released.passage());
  TaskHandle press = app_.runtime().spawn(ptt_start(app_));
  // One microphone check means that the press is parked inside its start with the state still
  // Idle, so the release finds no recording to stop.
  ASSERT_TRUE(fakes::wait_until([&] { return hooks_->mic_checks() == 1; }));
  TaskHandle release = app_.runtime().spawn(ptt_stop(app_));
  ASSERT_TRUE(fakes::wait_until([&] { return release.finished(); }));
  // The release does not wait for the start; it leaves a request behind and ends, and the start
  // honours that request itself.
  EXPECT_FALSE(press.finished());
  released.open();
  ASSERT_TRUE(fakes::wait_until([&] { return press.finished(); }));
  // The press stops its own recording before it finishes, so Recording must already be over here.
  EXPECT_FALSE(state_.recording_state().is(Kind::Recording));
  ASSERT_TRUE(wait_for(Kind::Idle));
  // Shows that the recording really began and went through a stop; a start that was merely dropped
  // would have published nothing.
  EXPECT_THAT(published(), ::testing::Contains("\"transcribing\""));
  EXPECT_THAT(log(), HasSubstr("info ptt_stop: start in progress, stopping once it has started"));
  EXPECT_EQ(source(), std::nullopt);
}

TEST_F(RecordingFlows, CancelOutsideRecordingOnlyLogs) {
  for (Kind kind : {Kind::Idle, Kind::Transcribing, Kind::Error}) {
    force(kind);
    // The events pile up over the rounds, so each round compares the count with its own beginning.
    const auto before = published().size();
    run(cancel_recording(app_));
    EXPECT_EQ(state_.recording_state().kind(), kind);
    EXPECT_EQ(published().size(), before);
  }
  EXPECT_THAT(log(), HasSubstr("warning cancel_recording: not recording, ignoring"));
}

TEST_F(RecordingFlows, CancelThrowsTheRecordingAway) {
  mic_->speak(2s);
  // Set by hand because the flow is called directly and no key is pressed; the cancel has to clear
  // it, or the key would still count as held.
  hotkeys_.hotkeys->ptt_held().store(true);
  run(ptt_start(app_));
  // All of it captured: a recording task that went on would have enough for the backend.
  ASSERT_TRUE(fakes::wait_until([&] { return mic_->spent(); }));
  run(cancel_recording(app_));
  EXPECT_TRUE(state_.recording_state().is(Kind::Idle));
  EXPECT_EQ(source(), std::nullopt);
  EXPECT_FALSE(hotkeys_.hotkeys->ptt_held().load());
  EXPECT_FALSE(cancel_key_registered());
  EXPECT_FALSE(holds_recording_task());

  // The recording's task, its capture and its level meter have all ended: a task that went on
  // would have reached the backend first.
  ASSERT_TRUE(wait_until_quiet());
  EXPECT_EQ(transcriber_->asked().size(), 0u);
  EXPECT_TRUE(notifications().empty());
  EXPECT_FALSE(recording_file_exists());
  EXPECT_THAT(log(), AllOf(HasSubstr("info cancelling recording..."),
                           HasSubstr("info recording cancelled")));
}

TEST_F(RecordingFlows, StartAndStopRefuseStatesTheyDoNotApplyTo) {
  // Covers the states other than Idle, the one a start accepts; the second loop leaves out
  // Recording in the same way. The flows are called directly because toggle_recording would choose
  // between them by state and only log their errors.
  for (Kind kind : {Kind::Recording, Kind::Transcribing, Kind::Error}) {
    force(kind);
    auto started = run(start_recording_flow(app_, state_));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "Already recording or transcribing");
    EXPECT_EQ(state_.recording_state().kind(), kind);
  }
  for (Kind kind : {Kind::Idle, Kind::Transcribing, Kind::Error}) {
    force(kind);
    auto stopped = run(stop_recording_flow(app_, state_));
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), "Not currently recording");
    EXPECT_EQ(state_.recording_state().kind(), kind);
  }
}

// The pages' commands answer with the flows' outcome and leave the recording source alone.
TEST_F(RecordingFlows, TheRecordingCommandsAnswerWithTheFlowsOutcome) {
  auto call = [&](const char* command) {
    // A promise can only be moved, so it is shared to let the callback that holds it be copied.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answered = answer->get_future();
    shell::InvokeResolver resolver([answer](bool ok, std::string text) {
      answer->set_value({ok, std::move(text)});
    });
    EXPECT_TRUE(invoke_handler(app_, {command, nlohmann::json::object(), "settings", resolver}));
    EXPECT_EQ(answered.wait_for(30s), std::future_status::ready);
    return answered.get();
  };
  // Serves as a marker: a toggle would replace it on starting and clear it on stopping, so finding
  // it at the end shows that the commands touched it in neither case.
  set_source(RecordingSource::PushToTalk);
  // Answers arrive as JSON text: "null" for a flow without a value, a quoted string for an error.
  EXPECT_EQ(call("start_recording"), std::make_pair(true, std::string("null")));
  EXPECT_TRUE(state_.recording_state().is(Kind::Recording));
  EXPECT_EQ(call("start_recording"),
            std::make_pair(false, std::string("\"Already recording or transcribing\"")));
  EXPECT_EQ(call("stop_recording"), std::make_pair(true, std::string("null")));
  // The stop answers once the cancel key is released, by when the short capture may have ended.
  const auto states = published();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[1], "\"transcribing\"");
  // Refused in Transcribing and in Idle alike, so the answer does not depend on how far the short
  // capture has got.
  EXPECT_EQ(call("stop_recording"),
            std::make_pair(false, std::string("\"Not currently recording\"")));
  EXPECT_EQ(source(), RecordingSource::PushToTalk);
}

// Both starts pass their guard before either reaches its transition: each waits in its
// microphone check until both are there.
TEST_F(RecordingFlows, OfTwoSimultaneousStartsOnlyOneProceeds) {
  Gate both_checking;
  hooks_->hold_mic_checks(both_checking.passage());
  auto first = app_.runtime().spawn(toggle_recording(app_));
  auto second = app_.runtime().spawn(toggle_recording(app_));
  // Both flows have now found the state Idle, so only the later transition can still separate
  // them.
  ASSERT_TRUE(fakes::wait_until([&] { return hooks_->mic_checks() == 2; }));
  both_checking.open();
  ASSERT_TRUE(fakes::wait_until([&] { return first.finished() && second.finished(); }));
  EXPECT_TRUE(state_.recording_state().is(Kind::Recording));
  // The session's generation counts the recordings begun: the losing start must be refused before
  // it raises the number or replaces the winner's slots.
  EXPECT_EQ(in_session([](RecordingSession& session) { return session.generation(); }), 1u);
  EXPECT_THAT(published(), ElementsAre("\"recording\""));
  EXPECT_THAT(log(),
              HasSubstr("error start_recording_flow failed: Already recording or transcribing"));
}

// The indicator's first window takes long to build on the main thread (a web view starts). The
// start waits for none of it: while the build goes on, the capture runs and the cancel key is
// already grabbed, so an early press reaches the program once the main thread is free.
TEST_F(RecordingFlows, ASlowIndicatorBuildDelaysNeitherTheCaptureNorTheCancelKey) {
  // The fixture turns the indicator off; this test needs it built, so the setting is switched on
  // and saved before the start.
  settings_.show_recording_overlay = true;
  save(settings_);
  ASSERT_TRUE(create_tray(app_));
  Gate web_view_started;
  app_.hold_window_builds(web_view_started.passage());
  mic_->speak(2s);

  auto start = app_.runtime().spawn(toggle_recording(app_));
  const auto escape = *hotkey::parse_shortcut("Escape");
  // The fake input writes "play" when its stream starts, so exactly one entry means that the
  // capture is running.
  auto playing = [&] { return std::ranges::count(mic_->input()->journal(), "play") == 1; };
  EXPECT_TRUE(fakes::wait_until(playing));
  // Asks for the grab instead of the registration, because the grab is what must not wait for the
  // main thread.
  EXPECT_TRUE(fakes::wait_until([&] { return hotkeys_.shortcuts.grabbed(escape); }));
  EXPECT_TRUE(fakes::wait_until([&] { return start.finished(); }));
  // Read while the gate is still closed: the capture, the grab and the end of the start all came
  // before the window.
  EXPECT_EQ(app_.windows_built(), 0);

  web_view_started.open();
  ASSERT_TRUE(fakes::wait_until([&] { return app_.windows().contains("indicator"); }));
  ASSERT_TRUE(hotkeys_.shortcuts.press(escape));
  ASSERT_TRUE(wait_for(Kind::Idle));
  EXPECT_EQ(transcriber_->asked().size(), 0u);
}

TEST_F(RecordingFlows, AMicrophoneRefusalIsNotifiedAndLeavesIdle) {
  hooks_->refuse_mic("Microphone access denied");
  run(toggle_recording(app_));
  EXPECT_TRUE(state_.recording_state().is(Kind::Idle));
  // A start that fails must not leave a source behind, or a later press would meet a recording
  // that does not exist.
  EXPECT_EQ(source(), std::nullopt);
  EXPECT_THAT(notifications(), ElementsAre(fakes::FakeNotifier::Shown{"LarkScrib — Error",
                                                                      "Microphone access denied"}));
  EXPECT_THAT(log(), HasSubstr("error start_recording_flow failed: Microphone access denied"));

  hooks_->refuse_mic(std::nullopt);
  // The second half replaces the refusal with a check that breaks down; calling the flow directly
  // gives access to the error it returns.
  hooks_->crash_mic_check(true);
  auto started = run(start_recording_flow(app_, state_));
  ASSERT_FALSE(started.ok());
  EXPECT_THAT(started.error(), ::testing::StartsWith("Mic permission check failed: "));
  // Still the one notification from the refusal: the crashed check is reported through the
  // returned error alone.
  EXPECT_EQ(notifications().size(), 1u);
  // Neither attempt left Idle, so there was no change to publish.
  EXPECT_TRUE(published().empty());
}

// Hotkeys are the main thread's. A flow queues its hotkey change there and awaits it, so a main
// thread that waits on the runtime (here, in the handler that started the flow) neither stalls
// other tasks nor deadlocks; the change is made once that thread is free again.
TEST_F(RecordingFlows, FlowsAwaitTheMainThreadInsteadOfBlockingTheRuntime) {
  // Returns a condition that holds once the state is no longer `kind`. The inner lambda copies
  // `kind`, because the parameter is gone by the time the condition is asked.
  auto left = [&](Kind kind) {
    return [this, kind] { return !state_.recording_state().is(kind); };
  };
  // The cases build on one another and must keep their order: "stop" ends the recording that
  // "start" began, "cancel" waits for Idle and begins another, and "reset" forces Error. The first
  // three watch the state leave its old value; the last looks for a log line, since the flow
  // writes it before its hotkey change.
  const struct {
    const char* flow;
    std::function<void()> prepare;
    Task<> (*start)(App&);
    std::function<bool()> reached;  // what the flow does before its hotkey change
    bool cancel_key_after;
  } cases[] = {
      {"start", [] {}, toggle_recording, left(Kind::Idle), true},
      {"stop", [&] { ASSERT_TRUE(fakes::wait_until([&] { return mic_->spent(); })); },
       toggle_recording, left(Kind::Recording), false},
      {"cancel",
       [&] {
         ASSERT_TRUE(wait_for(Kind::Idle));
         run(toggle_recording(app_));
       },
       cancel_recording, left(Kind::Recording), false},
      {"reset", [&] { force(Kind::Error); }, toggle_recording,
       [&] { return log_.text().find("info resetting to idle") != std::string::npos; }, false},
  };
  mic_->speak(2s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flow);
    c.prepare();
    // The main thread waits on the runtime here, as a handler would. In that time the flow must
    // reach its hotkey change and a timer on the runtime must still fire, while the flow itself
    // cannot finish.
    auto waited = fakes::wait_on_runtime_from_main(
        app_.main_loop(), app_.runtime(), [&] { return app_.runtime().spawn(c.start(app_)); },
        c.reached);
    EXPECT_TRUE(waited.reached);
    EXPECT_TRUE(waited.timer_fired) << "the runtime was blocked";
    EXPECT_FALSE(waited.task_finished) << "the hotkey change did not wait for the main thread";
    // The main thread is free again, so the queued hotkey change runs and the flow can end; only
    // then is the key's registration settled.
    ASSERT_TRUE(fakes::wait_until([&] { return waited.task.finished(); }));
    EXPECT_EQ(cancel_key_registered(), c.cancel_key_after);
  }
  EXPECT_TRUE(state_.recording_state().is(Kind::Idle));
}

TEST_F(RecordingFlows, WithoutACancelKeySettingNoneIsRegistered) {
  settings_.cancel_hotkey = "";
  save(settings_);
  run(toggle_recording(app_));
  EXPECT_TRUE(state_.recording_state().is(Kind::Recording));
  EXPECT_FALSE(cancel_key_registered());
}

TEST_F(RecordingFlows, ACaptureTooShortEndsInIdleWithoutAMessage) {
  // 1 s is below the 1.5 s minimum that recorder_config sets, so the capture is dropped after the
  // stop, when Transcribing has already been published.
  ASSERT_NO_FATAL_FAILURE(dictate(1s));
  settle();
  EXPECT_THAT(published(), ElementsAre("\"recording\"", "\"transcribing\"", "\"idle\""));
  EXPECT_TRUE(notifications().empty());
  EXPECT_EQ(transcriber_->asked().size(), 0u);
  EXPECT_FALSE(recording_file_exists());
  EXPECT_THAT(log(), HasSubstr("warning audio too short, ignoring"));
}

// One way for a capture to end without a stop: the mode and limit to save, and the microphone
// script that brings the end about. `script` is a plain function pointer, so the cases' lambdas
// cannot capture anything.
struct EndedBy {
  const char* name;
  RecordingMode mode;
  std::uint64_t max_secs;
  void (*script)(fakes::ScriptedMicrophone&);
};

class CaptureEndingByItself : public RecordingFlows,
                              public ::testing::WithParamInterface<EndedBy> {};

TEST_P(CaptureEndingByItself, MovesOnToTranscriptionWithoutAStop) {
  settings_.recording_mode = GetParam().mode;
  settings_.auto_silence_duration_ms = 500;
  settings_.max_recording_duration_secs = GetParam().max_secs;
  // Saved before the start, because the recorder's limits are taken from the settings when a
  // recording begins.
  save(settings_);
  GetParam().script(*mic_);

  run(toggle_recording(app_));
  ASSERT_TRUE(wait_for(Kind::Idle));
  settle();
  EXPECT_THAT(published(), ElementsAre("\"recording\"", "\"transcribing\"", "\"idle\""));
  EXPECT_EQ(app_.fake_clipboard().text, "hello world");
  EXPECT_FALSE(cancel_key_registered());
  // Nobody asked for a stop, so the flag stays false, yet the unused stop signal still has to be
  // cleared from its slot.
  EXPECT_FALSE(state_.stop_flag()->load());
  EXPECT_FALSE(holds_stop_signal());
  // The level meter ends with the capture, without a level after it.
  const auto levels = app_.events_named("audio-level").size();
  // The count is taken before the runtime falls quiet and compared afterwards, so a meter that
  // outlived the capture would show up as an extra level.
  ASSERT_TRUE(wait_until_quiet());
  EXPECT_EQ(app_.events_named("audio-level").size(), levels);
}

// In the first case 5 s of speech run into a limit of 2 s. In the second the limit is 0, which
// recorder_config turns into 120 s, so the end can only come from the 2 s of silence, well over
// the 500 ms set in the test.
INSTANTIATE_TEST_SUITE_P(Cases, CaptureEndingByItself,
                         ::testing::Values(EndedBy{"MaximumDuration", RecordingMode::Toggle, 2,
                                                   [](fakes::ScriptedMicrophone& mic) {
                                                     mic.speak(5s);
                                                   }},
                                           EndedBy{"Silence", RecordingMode::AutoSilence, 0,
                                                   [](fakes::ScriptedMicrophone& mic) {
                                                     mic.speak(2s);
                                                     mic.stay_silent(2s);
                                                   }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingFlows, APushToTalkRecordingAtItsLimitIgnoresTheLateRelease) {
  settings_.max_recording_duration_secs = 2;
  save(settings_);
  mic_->speak(3s);
  run(ptt_start(app_));
  ASSERT_TRUE(wait_for(Kind::Idle));
  run(ptt_stop(app_));
  EXPECT_THAT(log(), HasSubstr("warning ptt_stop: not recording, ignoring"));
  // The ignored release returns without clearing the source, unlike a release that stops a
  // recording; the old value stays after Idle.
  EXPECT_EQ(source(), RecordingSource::PushToTalk);
}

// The error state's timer, which fires only when the test lets it. The services hold it for as
// long as a timer may wait on it.
class HeldTimer : public std::enable_shared_from_this<HeldTimer> {
 public:
  // Needs an object already owned by a shared_ptr, since shared_from_this throws otherwise. The
  // returned function shares that ownership, while the coroutine started by wait() holds only a
  // plain `this`.
  std::function<Task<>(std::chrono::milliseconds)> timer() {
    return
        [self = shared_from_this()](std::chrono::milliseconds delay) { return self->wait(delay); };
  }

  // The timers started so far fire, and every later one at once.
  void fire() {
    // The senders are moved out under the lock and used after it is released, so a waiter that
    // resumes does not meet a held mutex. Setting fired_ in the same locked section leaves no gap:
    // a timer is either in the list taken here or finds fired_ set.
    std::vector<OneshotSender> senders;
    {
      std::lock_guard lock(mutex_);
      fired_ = true;
      senders.swap(waiting_);
    }
    for (auto& sender : senders) (void)std::move(sender).send();
  }

  // The delay each timer was started with.
  std::vector<std::chrono::milliseconds> started() {
    std::lock_guard lock(mutex_);
    return delays_;
  }

 private:
  Task<> wait(std::chrono::milliseconds delay) {
    // Each timer gets its own channel. The inner block gives the lock back before the await; held
    // across it, the lock would keep fire() from ever reaching the sender that ends the wait.
    auto channel = make_oneshot();
    {
      std::lock_guard lock(mutex_);
      delays_.push_back(delay);
      // After fire() the signal is sent before anyone waits for it, so the await below ends at
      // once.
      if (fired_) {
        (void)std::move(channel.first).send();
      } else {
        waiting_.push_back(std::move(channel.first));
      }
    }
    co_await channel.second.wait();
  }

  // Guards the three fields below: timers start on the runtime thread while the test's own thread
  // calls fire() and started().
  std::mutex mutex_;
  bool fired_ = false;
  std::vector<OneshotSender> waiting_;
  std::vector<std::chrono::milliseconds> delays_;
};

class FailingBackend : public testing::Pipeline {
 protected:
  // Only a text for the fake transcriber to return; no connection is tried.
  static constexpr const char* kUnreachable =
      "Cannot connect to backend at http://127.0.0.1:9. Is it running?";

  // The base class has registered the services by now, so the timer is replaced in place, before a
  // flow can use it. The limit of 2 s lets the tests' 3 s of speech end by themselves, so one
  // toggle leads all the way to the failure.
  FailingBackend() {
    auto& services = app_.state<RecordingServices>();
    transcriber_->answer(fail(kUnreachable));
    services.error_reset_timer = error_timer_->timer();
    settings_.max_recording_duration_secs = 2;
    save(settings_);
  }

  std::shared_ptr<HeldTimer> error_timer_ = std::make_shared<HeldTimer>();
};

TEST_F(FailingBackend, AFailureIsShownAndIdleReturnsAfterTheDelay) {
  mic_->speak(3s);
  run(toggle_recording(app_));
  ASSERT_TRUE(wait_for(Kind::Error));
  const std::string message = kUnreachable;
  EXPECT_EQ(state_.recording_state(), RecordingState::error(message));
  EXPECT_THAT(notifications(),
              ElementsAre(fakes::FakeNotifier::Shown{"LarkScrib — Error", message}));
  // Error can be seen before its timer has started, so the start is awaited before the delays are
  // compared.
  ASSERT_TRUE(fakes::wait_until([&] { return !error_timer_->started().empty(); }));
  // The delay comes from the services' error_reset_delay, which the fixture sets to 400 ms.
  EXPECT_EQ(error_timer_->started(), std::vector<std::chrono::milliseconds>{400ms});
  EXPECT_TRUE(state_.recording_state().is(Kind::Error)) << "left before its timer fired";

  error_timer_->fire();
  ASSERT_TRUE(wait_for(Kind::Idle));
  settle();
  EXPECT_FALSE(recording_file_exists());
  EXPECT_FALSE(holds_recording_task());
  EXPECT_THAT(log(), AllOf(HasSubstr("error transcription failed: " + message),
                           HasSubstr("info resetting to idle")));
}

TEST_F(FailingBackend, TheErrorTimerLeavesANewerRecordingAlone) {
  mic_->speak(3s);
  run(toggle_recording(app_));
  ASSERT_TRUE(wait_for(Kind::Error));
  run(toggle_recording(app_));  // forced back to Idle
  run(toggle_recording(app_));  // a new recording
  ASSERT_TRUE(state_.recording_state().is(Kind::Recording));
  // Works whether or not the first failure's timer is already waiting: one that starts later finds
  // it fired and ends at once.
  error_timer_->fire();
  // A skipped reset changes no state, so its log line is the only sign that the timer's end has
  // been handled.
  ASSERT_TRUE(fakes::wait_until([&] {
    return log_.text().find("debug error reset skipped: a newer recording has started") !=
           std::string::npos;
  }));
  settle();
  EXPECT_TRUE(state_.recording_state().is(Kind::Recording));
  EXPECT_TRUE(cancel_key_registered());
}

// A newer recording's start replaced both slots before this recording's task reached its end.
TEST_F(RecordingFlows, TheTasksClearingLeavesANewerRecordingsSlotsAlone) {
  mic_->speak(2s);
  run(toggle_recording(app_));
  // The pair stays shared with the test, so the receiver outlives the sender's move into the
  // session; without a living receiver the last check could not succeed.
  auto newer_signal = std::make_shared<std::pair<OneshotSender, OneshotReceiver>>(make_oneshot());
  TaskHandle newer_task = app_.runtime().spawn([]() -> Task<> { co_return; }());
  // Does to the session what a second start would do, a new generation and then both slots, while
  // the first recording's capture is still running.
  in_session([&](RecordingSession& session) {
    session.begin_recording();
    session.store_stop_signal(std::move(newer_signal->first));
    session.store_recording_task(newer_task);
    return true;
  });
  // The first recording's stop signal has just been replaced, so its capture is ended through the
  // shared flag instead.
  state_.stop_flag()->store(true);  // ends this recording's capture

  ASSERT_TRUE(wait_for(Kind::Idle));
  settle();
  auto kept_signal =
      in_session([](RecordingSession& session) { return session.take_stop_signal(); });
  ASSERT_TRUE(kept_signal.has_value());
  // Sending succeeds only while the receiver is alive and has not been signalled, so this also
  // rules out that the older task used the signal.
  EXPECT_TRUE(std::move(*kept_signal).send()) << "the newer receiver was woken or dropped";
  EXPECT_TRUE(holds_recording_task());
}

TEST_F(RecordingFlows, TheRecorderConfigFollowsTheSettings) {
  AppSettings settings = AppSettings::defaults();
  settings.recording_mode = RecordingMode::Toggle;
  settings.auto_silence_duration_ms = 1500;
  // 0 does not reach the recorder as a limit of nothing: it becomes the 120 s expected below,
  // while 900 further down passes through unchanged.
  settings.max_recording_duration_secs = 0;
  RecorderConfig config = recorder_config(settings);
  EXPECT_EQ(config.max_duration_secs, 120u);
  EXPECT_FALSE(config.auto_silence);
  EXPECT_EQ(config.silence_duration_ms, 1500u);
  EXPECT_EQ(config.min_duration_secs, 1.5f);

  settings.recording_mode = RecordingMode::AutoSilence;
  settings.max_recording_duration_secs = 900;
  config = recorder_config(settings);
  EXPECT_EQ(config.max_duration_secs, 900u);
  EXPECT_TRUE(config.auto_silence);
}

}  // namespace
}  // namespace larkscrib
