/*
 * Decides how events move the recording state and writes that state as JSON for the pages or as
 * text for the log. The table is a function without side effects, and the machine runs it under
 * its lock, so concurrent events are applied one after another. The usual round is Idle,
 * Recording, Transcribing and Idle again; Error is left only through Reset.
 */
#include "state/state_machine.h"

#include <fmt/format.h>

namespace larkscrib {
namespace {

using State = RecordingState::Kind;
using Event = RecordingEvent::Kind;

}  // namespace

// Works byte by byte, so UTF-8 text passes through unchanged apart from the C1 controls.
std::string quoted_debug(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    // U+0080..U+009F, the C1 controls, are 0xC2 0x80..0x9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += fmt::format("\\u{{{:x}}}", next);
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

nlohmann::json RecordingState::to_json() const {
  switch (kind_) {
    case Kind::Idle:
      return "idle";
    case Kind::Recording:
      return "recording";
    case Kind::Transcribing:
      return "transcribing";
    case Kind::Error:
      return nlohmann::json{{"error", message_}};
  }
  return "idle";
}

std::string RecordingState::to_json_text() const {
  // A message that is not valid UTF-8 is written with replacement characters, never refused.
  return to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string RecordingState::debug_text() const {
  switch (kind_) {
    case Kind::Idle:
      return "Idle";
    case Kind::Recording:
      return "Recording";
    case Kind::Transcribing:
      return "Transcribing";
    case Kind::Error:
      return "Error(" + quoted_debug(message_) + ")";
  }
  return "Idle";
}

RecordingState next_state(const RecordingState& current, RecordingEvent event) {
  // Tested before the state, so Reset reaches Idle from every kind and drops an Error's message.
  if (event.kind() == Event::Reset) return RecordingState::idle();
  switch (current.kind()) {
    case State::Idle:
      if (event.kind() == Event::Toggle) return RecordingState::recording();
      break;
    case State::Recording:
      switch (event.kind()) {
        case Event::Toggle:
        case Event::SilenceDetected:
        case Event::CaptureEnded:
          return RecordingState::transcribing();
        case Event::Failed:
          return RecordingState::error(event.payload());
        default:
          break;
      }
      break;
    // Toggle does not apply here; toggle_recording sends Reset instead to get out of this state.
    case State::Transcribing:
      if (event.kind() == Event::TranscriptionComplete) return RecordingState::idle();
      if (event.kind() == Event::Failed) return RecordingState::error(event.payload());
      break;
    case State::Error:
      break;
  }
  // An ignored event returns an equal copy, so the result alone does not show whether the event
  // applied.
  return current;
}

RecordingState StateMachine::current_state() const { return state_.get(); }

RecordingState StateMachine::transition(RecordingEvent event) {
  // The returned copy is made under the lock, so it is the state this event led to even when
  // another transition follows at once.
  return state_.update([&event](RecordingState& state) {
    state = next_state(state, std::move(event));
    return state;
  });
}

std::optional<RecordingState> StateMachine::transition_from(RecordingState::Kind expected,
                                                            RecordingEvent event) {
  return state_.update([&](RecordingState& state) -> std::optional<RecordingState> {
    // Check and change share one hold of the lock: of two starts that both saw Idle, the first
    // gets Recording and the second gets none.
    if (!state.is(expected)) return std::nullopt;
    state = next_state(state, std::move(event));
    return state;
  });
}

}  // namespace larkscrib
