#include "state_machine/recording_flows.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/app.h"
#include "audio/recorder.h"
#include "hotkey/hotkey.h"
#include "notifications/notifications.h"
#include "platform/main_loop.h"
#include "runtime/oneshot.h"
#include "runtime/sleep.h"
#include "settings/settings_store.h"
#include "state_machine/recording_task.h"

namespace larkscrib {
namespace {

using Kind = RecordingState::Kind;

constexpr std::string_view kBusy = "Already recording or transcribing";
constexpr std::string_view kNotRecording = "Not currently recording";

std::string debug_label(const std::optional<std::string>& label) {
  return label ? "Some(" + quoted_debug(*label) + ")" : "None";
}

// The cancel key of the stored settings: "Escape" when they cannot be read, none when the
// setting is empty.
std::optional<std::string> cancel_key_to_register(App& app) {
  auto settings = load_settings(app.stores());
  if (!settings) return "Escape";
  if (settings->cancel_hotkey.empty()) return std::nullopt;
  return settings->cancel_hotkey;
}

Task<> log_cancel_key_failure(Task<Result<void>> registering) {
  if (auto registered = co_await std::move(registering); !registered) {
    spdlog::error("cancel hotkey registration failed: {}", registered.error());
  }
}

Task<> nothing_to_await() { co_return; }

// Shortcuts are the main thread's. The registration is queued there when this is called, not
// when the returned task is awaited, so that it keeps its place among the releases of later
// flows and can go ahead of the publication.
Task<> queue_cancel_key(App& app, const asio::any_io_executor& executor) {
  std::shared_ptr<Hotkeys> hotkeys = app.state<RecordingServices>().hotkeys;
  const auto key = hotkeys ? cancel_key_to_register(app) : std::nullopt;
  if (!key) return nothing_to_await();
  auto work = [hotkeys, key = *key] { return register_cancel_hotkey(*hotkeys, key); };
  return log_cancel_key_failure(
      platform::queue_on_main(app.main_loop(), executor, std::move(work)));
}

// Steps of the start after the transition: nothing here can fail or wait.
void hand_over_recording(App& app, AppState& state, std::uint64_t generation) {
  state.stop_flag()->store(false);
  if (auto previous = state.session()->take_recording_task()) previous->abort();
  (void)state.session()->take_stop_signal();  // dropped without sending
  auto [sender, receiver] = make_oneshot();
  state.session()->store_stop_signal(std::move(sender));
  TaskHandle task =
      app.runtime().spawn(run_recording_task(app, state, std::move(receiver), generation));
  state.session()->store_recording_task(std::move(task));
}

// The stop that toggle_recording and ptt_stop perform, logged with the caller's prefix.
Task<> stop_and_forget_source(App& app, AppState state, std::string_view failure_prefix) {
  Task<Result<void>> stopping = stop_recording_flow(app, state);
  if (auto stopped = co_await std::move(stopping); !stopped) {
    spdlog::error("{}: {}", failure_prefix, stopped.error());
  }
  state.session()->set_source(std::nullopt);
}

}  // namespace

void register_recording_flows(App& app, RecordingServices services) {
  app.manage(std::make_shared<RecordingServices>(std::move(services)));
  app.manage(std::make_shared<RecordingActions>(recording_actions(app)));
}

RecordingActions recording_actions(App& app) {
  return {[&app] { return toggle_recording(app); }, [&app] { return ptt_start(app); },
          [&app] { return ptt_stop(app); }, [&app] { return cancel_recording(app); }};
}

void publish(App& app, AppState&, const RecordingState& new_state) {
  if (const auto& hand_on = app.state<RecordingServices>().publish_state) hand_on(new_state);
}

Task<> release_cancel_hotkey(App& app) {
  std::shared_ptr<Hotkeys> hotkeys = app.state<RecordingServices>().hotkeys;
  if (!hotkeys) co_return;
  auto settings = load_settings(app.stores());
  if (!settings || settings->cancel_hotkey.empty()) co_return;
  auto work = [hotkeys, key = std::move(settings->cancel_hotkey)] {
    unregister_shortcut(*hotkeys, key);
  };
  Task<> releasing = platform::run_on_main(app.main_loop(), std::move(work));
  co_await std::move(releasing);
}

Task<> toggle_recording(App& app) {
  AppState state = app.state<AppState>();
  const RecordingState current = state.recording_state();
  spdlog::info("toggle_recording: current state = {}", current.debug_text());
  if (current.is(Kind::Idle)) {
    state.session()->set_source(RecordingSource::Toggle);
    Task<Result<void>> starting = start_recording_flow(app, state);
    if (auto started = co_await std::move(starting); !started) {
      spdlog::error("start_recording_flow failed: {}", started.error());
      state.session()->set_source(std::nullopt);
    }
  } else if (current.is(Kind::Recording)) {
    if (state.session()->source() == RecordingSource::PushToTalk) {
      spdlog::warn("toggle_recording: PTT recording in progress, ignoring");
      co_return;
    }
    Task<> stopping = stop_and_forget_source(app, state, "stop_recording_flow failed");
    co_await std::move(stopping);
  } else {
    spdlog::warn("force-resetting stuck state to Idle");
    Task<> resetting = reset_to_idle(app, state);
    co_await std::move(resetting);
  }
}

Task<Result<void>> start_recording_flow(App& app, AppState state) {
  if (!state.recording_state().is(Kind::Idle)) co_return fail(std::string(kBusy));
  const asio::any_io_executor executor = co_await asio::this_coro::executor;

  // Jobs and tasks are named locals: g++ 12 mishandles temporaries inside a co_await expression.
  auto hooks = app.state<RecordingServices>().hooks;
  auto check_mic = [hooks] { return hooks->check_mic_permission(); };
  auto refusal = co_await app.runtime().spawn_blocking(std::move(check_mic));
  if (!refusal) co_return fail(fmt::format("Mic permission check failed: {}", refusal.error()));
  if (*refusal) {
    notify(app.notifier(), kErrorTitle, **refusal);
    co_return fail(**refusal);
  }

  auto ask_label = [hooks] { return hooks->active_window_label(); };
  auto label = co_await app.runtime().spawn_blocking(std::move(ask_label));
  std::optional<std::string> active = label ? std::move(*label) : std::nullopt;
  spdlog::debug("active app: {}", debug_label(active));

  // The hooks were waits: another start may have passed the guard meanwhile. Only the start
  // that finds Idle at the transition itself goes on.
  auto started = state.session()->transition_from(Kind::Idle, RecordingEvent::toggle());
  if (!started) co_return fail(std::string(kBusy));
  const std::uint64_t generation = state.session()->begin_recording();
  state.set_active_app_info(std::move(active));
  // The main thread takes the cancel key before the publication's work: the indicator's first
  // build there lasts as long as the web view's start, and a key queued behind it would let an
  // early cancel through to the focused window. Nothing here waits for the main thread, so the
  // capture starts at once.
  Task<> registering = queue_cancel_key(app, executor);
  publish(app, state, *started);

  hand_over_recording(app, state, generation);
  co_await std::move(registering);
  spdlog::info("recording started");
  co_return Result<void>{};
}

Task<Result<void>> stop_recording_flow(App& app, AppState state) {
  if (!state.recording_state().is(Kind::Recording)) co_return fail(std::string(kNotRecording));
  spdlog::info("stopping recording...");
  auto stopped = state.session()->transition_from(Kind::Recording, RecordingEvent::toggle());
  if (!stopped) co_return fail(std::string(kNotRecording));
  publish(app, state, *stopped);
  if (auto signal = state.session()->take_stop_signal()) (void)std::move(*signal).send();
  state.stop_flag()->store(true);
  // The recording has stopped in this step; the key's release is only awaited.
  Task<> releasing = release_cancel_hotkey(app);
  co_await std::move(releasing);
  co_return Result<void>{};
}

Task<> cancel_recording(App& app) {
  AppState state = app.state<AppState>();
  if (!state.recording_state().is(Kind::Recording)) {
    spdlog::warn("cancel_recording: not recording, ignoring");
    co_return;
  }
  spdlog::info("cancelling recording...");
  state.stop_flag()->store(true);
  if (auto signal = state.session()->take_stop_signal()) (void)std::move(*signal).send();
  if (auto task = state.session()->take_recording_task()) task->abort();
  publish(app, state, state.session()->transition(RecordingEvent::reset()));
  remove_recording_file();
  state.session()->set_source(std::nullopt);
  if (const auto& hotkeys = app.state<RecordingServices>().hotkeys)
    hotkeys->ptt_held().store(false);
  Task<> releasing = release_cancel_hotkey(app);
  co_await std::move(releasing);
  spdlog::info("recording cancelled");
}

Task<> ptt_start(App& app) {
  AppState state = app.state<AppState>();
  const RecordingState current = state.recording_state();
  spdlog::info("ptt_start: current state = {}", current.debug_text());
  if (!current.is(Kind::Idle)) {
    spdlog::warn("ptt_start: not idle, ignoring");
    co_return;
  }
  state.session()->set_source(RecordingSource::PushToTalk);
  state.session()->set_ptt_release_pending(false);
  state.session()->set_ptt_start_pending(true);
  Task<Result<void>> starting = start_recording_flow(app, state);
  auto started = co_await std::move(starting);
  state.session()->set_ptt_start_pending(false);
  const bool released_meanwhile = state.session()->take_ptt_release_pending();
  if (!started) {
    spdlog::error("ptt_start failed: {}", started.error());
    state.session()->set_source(std::nullopt);
    co_return;
  }
  // The key went up before the recording had started: the release found Idle and left the stop
  // to this start.
  if (released_meanwhile) {
    spdlog::info("ptt_start: key released while starting, stopping");
    Task<> stopping = stop_and_forget_source(app, state, "ptt_stop failed");
    co_await std::move(stopping);
  }
}

Task<> ptt_stop(App& app) {
  AppState state = app.state<AppState>();
  const RecordingState current = state.recording_state();
  spdlog::info("ptt_stop: current state = {}", current.debug_text());
  if (!current.is(Kind::Recording)) {
    if (current.is(Kind::Idle) && state.session()->ptt_start_pending()) {
      state.session()->set_ptt_release_pending(true);
      spdlog::info("ptt_stop: start in progress, stopping once it has started");
      co_return;
    }
    spdlog::warn("ptt_stop: not recording, ignoring");
    co_return;
  }
  if (state.session()->source() != RecordingSource::PushToTalk) {
    spdlog::warn("ptt_stop: recording not started by PTT, ignoring");
    co_return;
  }
  Task<> stopping = stop_and_forget_source(app, state, "ptt_stop failed");
  co_await std::move(stopping);
}

// The reset has no guard, so it may follow the release: Idle is then published in the step that
// the caller's own clean-up follows.
Task<> reset_to_idle(App& app, AppState state) {
  spdlog::info("resetting to idle");
  Task<> releasing = release_cancel_hotkey(app);
  co_await std::move(releasing);
  publish(app, state, state.session()->transition(RecordingEvent::reset()));
}

Task<> stop_if_recording(App& app, AppState state) {
  if (!state.recording_state().is(Kind::Recording)) co_return;
  publish(app, state, state.session()->transition(RecordingEvent::capture_ended()));
  Task<> releasing = release_cancel_hotkey(app);
  co_await std::move(releasing);
}

Task<> enter_error_state(App& app, AppState state, std::string message) {
  notify(app.notifier(), kErrorTitle, message);
  publish(app, state, state.session()->transition(RecordingEvent::failed(message)));
  const std::uint64_t generation = state.session()->generation();
  app.runtime().spawn(reset_after_error(app, state, generation));  // nothing stops the timer
  co_return;
}

Task<> reset_after_error(App& app, AppState state, std::uint64_t generation) {
  const RecordingServices& services = app.state<RecordingServices>();
  Task<> waiting = services.error_reset_timer
                       ? services.error_reset_timer(services.error_reset_delay)
                       : sleep_for(services.error_reset_delay);
  co_await std::move(waiting);
  // A recording started since the error is not this timer's to end.
  if (state.session()->generation() != generation) {
    spdlog::debug("error reset skipped: a newer recording has started");
    co_return;
  }
  Task<> resetting = reset_to_idle(app, state);
  co_await std::move(resetting);
}

}  // namespace larkscrib
