/*
 * Passes events to the state machine and keeps the running recording's slots, asserting the
 * runtime thread before anything is touched. A start transitions, counts the recording, then
 * stores its stop signal and task; a stop takes the signal, and a cancel takes the task too.
 */
#include "state/recording_session.h"

#include <utility>

#include "common/assert.h"

namespace larkscrib {
namespace {

void check_thread() {
  LARKSCRIB_ASSERT(Runtime::on_runtime_thread(),
                   "the recording session was used off the runtime thread");
}

}  // namespace

RecordingState RecordingSession::transition(RecordingEvent event) {
  check_thread();
  return machine_.transition(std::move(event));
}

// Flows use this after a wait, when the state may have moved since their first check.
std::optional<RecordingState> RecordingSession::transition_from(RecordingState::Kind expected,
                                                                RecordingEvent event) {
  check_thread();
  return machine_.transition_from(expected, std::move(event));
}

std::optional<RecordingSource> RecordingSession::source() const {
  check_thread();
  return source_;
}

void RecordingSession::set_source(std::optional<RecordingSource> source) {
  check_thread();
  source_ = source;
}

std::uint64_t RecordingSession::generation() const {
  check_thread();
  return generation_;
}

std::uint64_t RecordingSession::begin_recording() {
  check_thread();
  // The first recording gets number 1; 0 means that none has started.
  return ++generation_;
}

void RecordingSession::store_stop_signal(std::optional<OneshotSender> sender) {
  check_thread();
  stop_signal_ = std::move(sender);
}

std::optional<OneshotSender> RecordingSession::take_stop_signal() {
  check_thread();
  // The exchange empties the slot. A plain move would leave the optional engaged with a moved-from
  // sender, which a second take would hand out.
  return std::exchange(stop_signal_, std::nullopt);
}

void RecordingSession::store_recording_task(std::optional<TaskHandle> task) {
  check_thread();
  recording_task_ = std::move(task);
}

std::optional<TaskHandle> RecordingSession::take_recording_task() {
  check_thread();
  return std::exchange(recording_task_, std::nullopt);
}

bool RecordingSession::ptt_start_pending() const {
  check_thread();
  return ptt_start_pending_;
}

void RecordingSession::set_ptt_start_pending(bool pending) {
  check_thread();
  ptt_start_pending_ = pending;
}

void RecordingSession::set_ptt_release_pending(bool pending) {
  check_thread();
  ptt_release_pending_ = pending;
}

bool RecordingSession::take_ptt_release_pending() {
  check_thread();
  // Cleared as it is read, so that one release cannot also stop a later push-to-talk recording.
  return std::exchange(ptt_release_pending_, false);
}

}  // namespace larkscrib
