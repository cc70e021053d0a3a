#pragma once
// A whole recording pipeline over fakes: the fake shell, a scripted microphone, fake hooks, a
// fake transcriber in the backend's place, and the flows registered as the program registers them.
// No tray icon is built, so no icon animation outlives a test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "audio/recorder.h"
#include "fakes/block_on.h"
#include "fakes/fake_app.h"
#include "fakes/fake_hotkeys.h"
#include "fakes/fake_recording_hooks.h"
#include "fakes/fake_transcriber.h"
#include "fakes/log_capture.h"
#include "fakes/recording_state.h"
#include "fakes/scoped_env.h"
#include "fakes/scripted_microphone.h"
#include "fakes/store_files.h"
#include "fakes/temp_folder.h"
#include "hotkey/shortcut.h"
#include "settings/settings_store.h"
#include "startup/setup_app.h"
#include "state/app_state.h"
#include "state_machine/recording_flows.h"

namespace larkscrib::testing {

using namespace std::chrono_literals;
using Kind = RecordingState::Kind;

class Pipeline : public ::testing::Test {
 protected:
  Pipeline() {
    write_text(dir_.path() / "secrets.json", R"({"device_id": "device-1"})");
    settings_.show_recording_overlay = false;
    save(settings_);
    app_.manage(state_handle_);
    register_recording_flows(app_, with_program_links(app_, {.audio_input = mic_->input(),
                                                             .hooks = hooks_,
                                                             .backend_url = kBackendUrl,
                                                             .transcriber = transcriber_,
                                                             .capture_clock = mic_,
                                                             .error_reset_delay = 400ms,
                                                             .hotkeys = hotkeys_.hotkeys}));
  }

  // A capture still waiting for its stop ends, so the blocking pool can be joined.
  ~Pipeline() override {
    state_.stop_flag()->store(true);
    settle();
  }

  void save(const AppSettings& settings) {
    ASSERT_TRUE(save_settings(app_.stores(), settings).ok());
  }

  // Every task step queued so far has run.
  void settle() {
    fakes::block_on(app_.runtime(), []() -> Task<> { co_return; }());
  }

  void run(Task<> flow) { ASSERT_TRUE(fakes::block_on(app_.runtime(), std::move(flow))); }
  Result<void> run(Task<Result<void>> flow) {
    auto result = fakes::block_on(app_.runtime(), std::move(flow));
    if (!result) return fail("the flow did not end");
    return std::move(*result);
  }

  bool wait_for(Kind kind) {
    return fakes::wait_until([&] { return state_.recording_state().is(kind); });
  }

  // Every task has ended and every blocking job has run: nothing a flow started can still act.
  bool wait_until_quiet() {
    return fakes::wait_until([&] { return app_.runtime().idle(); });
  }

  // Moves the session the way the flows would, without a recording behind it or a publication.
  void force(Kind kind) {
    const RecordingState target = kind == Kind::Error ? RecordingState::error("earlier failure")
                                  : kind == Kind::Recording    ? RecordingState::recording()
                                  : kind == Kind::Transcribing ? RecordingState::transcribing()
                                                               : RecordingState::idle();
    ASSERT_TRUE(fakes::put_recording_state(app_.runtime(), state_, target));
  }

  // Runs `use` with the recording session on the runtime thread, its owner, and returns its
  // value.
  template <class F>
  auto in_session(F use) {
    using T = std::invoke_result_t<F&, RecordingSession&>;
    auto task = [](std::shared_ptr<RecordingSession> session, F use) -> Task<T> {
      co_return use(*session);
    }(state_.session(), std::move(use));
    std::optional<T> value = fakes::block_on(app_.runtime(), std::move(task));
    EXPECT_TRUE(value.has_value()) << "the runtime did not run it";
    return value ? std::move(*value) : T{};
  }

  std::optional<RecordingSource> source() {
    return in_session([](RecordingSession& session) { return session.source(); });
  }
  void set_source(std::optional<RecordingSource> source) {
    in_session([source](RecordingSession& session) {
      session.set_source(source);
      return true;
    });
  }
  // Whether the recording's slots still hold a stop signal, a task: each is taken.
  bool holds_stop_signal() {
    return in_session(
        [](RecordingSession& session) { return session.take_stop_signal().has_value(); });
  }
  bool holds_recording_task() {
    return in_session(
        [](RecordingSession& session) { return session.take_recording_task().has_value(); });
  }

  bool cancel_key_registered() {
    return hotkeys_.shortcuts.is_registered(*hotkey::parse_shortcut("Escape"));
  }

  // The "recording-state-changed" payloads in order.
  std::vector<std::string> published() {
    std::vector<std::string> states;
    for (const auto& event : app_.events_named("recording-state-changed")) {
      states.push_back(event.payload.get<std::string>());
    }
    return states;
  }

  std::string log() {
    settle();
    return log_.text();
  }

  std::vector<fakes::FakeNotifier::Shown> notifications() {
    settle();
    return app_.notifier().shown;
  }

  bool recording_file_exists() { return std::filesystem::exists(recording_file_path().value()); }

  static constexpr const char* kBackendUrl = "http://backend.invalid";

  TempFolder dir_;
  // Each test has its own private folder for the recording file: the runtime folder on Linux,
  // the temporary folder on Windows, which test programs running at once would share.
  ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", dir_.path().string()};
#ifdef _WIN32
  ScopedEnv temp_dir_{"TMP", dir_.path().string()};
#endif
  std::shared_ptr<fakes::FakeTranscriber> transcriber_ =
      std::make_shared<fakes::FakeTranscriber>("hello world");
  std::shared_ptr<fakes::ScriptedMicrophone> mic_ = std::make_shared<fakes::ScriptedMicrophone>();
  std::shared_ptr<fakes::FakeRecordingHooks> hooks_ = std::make_shared<fakes::FakeRecordingHooks>();
  fakes::LogCapture log_;
  AppSettings settings_ = AppSettings::defaults();
  std::shared_ptr<AppState> state_handle_ = std::make_shared<AppState>();
  AppState& state_ = *state_handle_;
  fakes::FakeApp app_{dir_.path()};
  // The program's hotkeys, starting the flows as the program's do.
  fakes::FakeHotkeys hotkeys_ = fakes::make_fake_hotkeys(
      app_, app_.notifier(), recording_actions(app_), [this] { return state_.settings(); });
};

}  // namespace larkscrib::testing
