#include "state_machine/recording_task.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <variant>

#include "app/app.h"
#include "notifications/notifications.h"
#include "runtime/sleep.h"
#include "settings/settings_store.h"
#include "state_machine/recording_flows.h"
#include "state_machine/transcribe_and_deliver.h"

namespace larkscrib {
namespace {

constexpr std::uint64_t kDefaultMaxDurationSecs = 120;
constexpr std::chrono::milliseconds kLevelInterval{50};

// What the capture job hands back: its outcome, and whether the microphone was lost on the way.
struct Captured {
  RecordOutcome recorded;
  std::optional<InputLost> lost;
};
using CaptureOutcome = Result<Captured>;

// A capture whose task is aborted (a cancel) goes on until it sees the stop flag and may write
// its file after the cancel deleted it. Whichever of the capture's end and the task's abort
// comes second deletes that file.
class AbandonedCapture {
 public:
  void capture_ended(bool wrote_file) {
    std::lock_guard lock(mutex_);
    ended_ = true;
    wrote_file_ = wrote_file;
    if (abandoned_ && wrote_file_) remove_recording_file();
  }
  void task_abandoned() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    if (ended_ && wrote_file_) remove_recording_file();
  }

 private:
  std::mutex mutex_;
  bool ended_ = false;
  bool wrote_file_ = false;
  bool abandoned_ = false;
};

// The capture on the blocking pool, with the services' clock when there is one.
Task<CaptureOutcome> capture(App& app, const RecorderConfig& config,
                             std::shared_ptr<std::atomic<bool>> stop_flag,
                             std::shared_ptr<LevelCell> level) {
  const RecordingServices& services = app.state<RecordingServices>();
  auto handover = std::make_shared<AbandonedCapture>();
  struct OnAbort {
    std::shared_ptr<AbandonedCapture> handover;
    bool armed = true;
    ~OnAbort() {
      if (armed) handover->task_abandoned();
    }
  } on_abort{handover};
  // Jobs and tasks are named locals: g++ 12 mishandles temporaries inside a co_await expression.
  auto record = [input = services.audio_input, clock = services.capture_clock, config, stop_flag,
                 level, handover] {
    std::optional<InputLost> lost;
    RecordOutcome recorded = record_audio(*input, config, *stop_flag, *level,
                                          clock ? *clock : steady_capture_clock(), lost);
    handover->capture_ended(std::holds_alternative<Recording>(recorded));
    return Captured{std::move(recorded), std::move(lost)};
  };
  auto outcome = co_await app.runtime().spawn_blocking(std::move(record));
  on_abort.armed = false;
  co_return outcome;
}

Task<> route(App& app, AppState& state, CaptureOutcome captured) {
  if (!captured) {
    spdlog::error("recording task panicked: {}", captured.error());
    Task<> reporting =
        enter_error_state(app, state, fmt::format("Recording task failed: {}", captured.error()));
    co_await std::move(reporting);
    co_return;
  }
  // The capture ended with its microphone; what came before goes on as after a stop.
  if (captured->lost) {
    spdlog::error("microphone lost: {}", captured->lost->error);
    notify(app.notifier(), kErrorTitle, fmt::format("Microphone lost: {}", captured->lost->error));
  }
  RecordOutcome* outcome = &captured->recorded;
  if (auto* recording = std::get_if<Recording>(outcome)) {
    spdlog::info("audio captured: {}", recording->path.string());
    Task<> stopping = stop_if_recording(app, state);
    co_await std::move(stopping);
    const RecordingServices& services = app.state<RecordingServices>();
    // The services outlive every recording: they are the App's until it ends.
    Transcriber& transcriber = services.transcriber ? *services.transcriber : backend_transcriber();
    Task<Result<void>> delivering = transcribe_and_deliver(app, state, std::move(*recording),
                                                           services.backend_url, transcriber);
    if (auto delivered = co_await std::move(delivering); !delivered) {
      spdlog::error("transcription failed: {}", delivered.error());
      Task<> reporting = enter_error_state(app, state, delivered.error());
      co_await std::move(reporting);
    }
    co_return;
  }
  const auto& error = std::get<ApiError>(*outcome);
  if (error.kind == ApiError::Kind::AudioTooShort) {
    spdlog::warn("audio too short, ignoring");
    Task<> resetting = reset_to_idle(app, state);
    co_await std::move(resetting);
    co_return;
  }
  spdlog::error("recording error: {}", error.display());
  Task<> reporting = enter_error_state(app, state, error.display());
  co_await std::move(reporting);
}

// A newer recording's start has replaced both slots' content; only this recording's may go.
void clear_slots(AppState& state, std::uint64_t generation) {
  if (state.session()->generation() != generation) return;
  state.session()->store_recording_task(std::nullopt);
  state.session()->store_stop_signal(std::nullopt);
}

}  // namespace

RecorderConfig recorder_config(const AppSettings& settings) {
  RecorderConfig config;
  config.max_duration_secs = settings.max_recording_duration_secs == 0
                                 ? kDefaultMaxDurationSecs
                                 : settings.max_recording_duration_secs;
  config.silence_duration_ms = settings.auto_silence_duration_ms;
  config.min_duration_secs = MIN_RECORDING_SECS;
  config.auto_silence = settings.recording_mode == RecordingMode::AutoSilence;
  return config;
}

Task<> run_recording_task(App& app, AppState state, OneshotReceiver stop,
                          std::uint64_t generation) {
  Runtime& runtime = app.runtime();
  TaskHandle waiter = runtime.spawn(await_stop_signal(state, std::move(stop), generation));

  Result<AppSettings> stored = load_settings(app.stores());
  RecorderConfig config = recorder_config(stored ? *stored : state.settings());
  spdlog::debug("starting audio capture (max_duration={}s, auto_silence={}, silence_ms={})...",
                config.max_duration_secs, config.auto_silence, config.silence_duration_ms);

  auto level = std::make_shared<LevelCell>();
  TaskHandle publisher = runtime.spawn(emit_audio_levels(app, state.stop_flag(), level));
  // Without a trustworthy folder for the file there is nothing to capture into.
  CaptureOutcome outcome = Captured{ApiError::network("no folder for the recording"), {}};
  if (Result<std::filesystem::path> output = recording_file_path(); !output) {
    outcome = Captured{ApiError::network(output.error()), {}};
  } else {
    config.output_path = std::move(*output);
    Task<CaptureOutcome> capturing = capture(app, config, state.stop_flag(), level);
    outcome = co_await std::move(capturing);
  }
  publisher.abort();
  waiter.abort();

  Task<> routing = route(app, state, std::move(outcome));
  co_await std::move(routing);

  clear_slots(state, generation);
  remove_recording_file();
}

Task<> await_stop_signal(AppState state, OneshotReceiver stop, std::uint64_t generation) {
  co_await stop.wait();
  if (state.session()->generation() == generation) state.stop_flag()->store(true);
}

Task<> emit_audio_levels(App& app, std::shared_ptr<std::atomic<bool>> stop_flag,
                         std::shared_ptr<LevelCell> level) {
  while (!stop_flag->load()) {
    (void)app.emit("audio-level", level->load());
    co_await sleep_for(kLevelInterval);
  }
}

}  // namespace larkscrib
