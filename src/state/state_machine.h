#pragma once
// The recording state, the events that move it, and the one machine that holds it.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/guarded.h"

namespace larkscrib {

// Quoted the way log lines show texts: double quotes, with quotes, backslashes and control
// characters escaped.
std::string quoted_debug(const std::string& text);

class RecordingState {
 public:
  enum class Kind { Idle, Recording, Transcribing, Error };

  static RecordingState idle() { return RecordingState(Kind::Idle); }
  static RecordingState recording() { return RecordingState(Kind::Recording); }
  static RecordingState transcribing() { return RecordingState(Kind::Transcribing); }
  static RecordingState error(std::string message) {
    return RecordingState(Kind::Error, std::move(message));
  }

  Kind kind() const { return kind_; }
  bool is(Kind kind) const { return kind_ == kind; }
  // The failure's message; empty for every kind but Error.
  const std::string& message() const { return message_; }

  // "idle", "recording", "transcribing" or {"error": message}: what the pages receive.
  nlohmann::json to_json() const;
  // The same value written compactly, e.g. `{"error":"no microphone"}`.
  std::string to_json_text() const;
  // What log lines print: `Idle`, ..., `Error("no \"mic\"")`.
  std::string debug_text() const;

  bool operator==(const RecordingState&) const = default;

 private:
  explicit RecordingState(Kind kind, std::string message = {})
      : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

class RecordingEvent {
 public:
  // The numbering is fixed: 0 to 5 in this order.
  enum class Kind { Toggle, TranscriptionComplete, Failed, SilenceDetected, CaptureEnded, Reset };

  static RecordingEvent toggle() { return RecordingEvent(Kind::Toggle); }
  static RecordingEvent transcription_complete(std::string text) {
    return RecordingEvent(Kind::TranscriptionComplete, std::move(text));
  }
  static RecordingEvent failed(std::string message) {
    return RecordingEvent(Kind::Failed, std::move(message));
  }
  static RecordingEvent silence_detected() { return RecordingEvent(Kind::SilenceDetected); }
  static RecordingEvent capture_ended() { return RecordingEvent(Kind::CaptureEnded); }
  static RecordingEvent reset() { return RecordingEvent(Kind::Reset); }

  Kind kind() const { return kind_; }
  // The delivered text of TranscriptionComplete or the message of Failed; empty otherwise.
  const std::string& payload() const { return payload_; }

 private:
  explicit RecordingEvent(Kind kind, std::string payload = {})
      : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::string payload_;
};

// The transition table: the state that `event` leads to from `current`. An event that does not
// apply leaves the state as it is (an Error keeps the message that entered it).
RecordingState next_state(const RecordingState& current, RecordingEvent event);

// Holds the recording state, the only copy of it (the recording session keeps the program's
// one machine); starts Idle. Each transition is atomic with respect
// to the others, and nothing outside the table runs under the lock. An exception inside the lock
// ends the program with "state_machine state mutex poisoned".
class StateMachine {
 public:
  StateMachine() = default;
  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;

  RecordingState current_state() const;
  // Applies the event and returns the resulting state, unchanged when the event does not apply.
  RecordingState transition(RecordingEvent event);
  // Applies the event only while the state is of kind `expected`, as one step with that check;
  // none when it was not.
  std::optional<RecordingState> transition_from(RecordingState::Kind expected,
                                                RecordingEvent event);

 private:
  Guarded<RecordingState> state_{RecordingState::idle(), "state_machine state mutex poisoned"};
};

}  // namespace larkscrib
