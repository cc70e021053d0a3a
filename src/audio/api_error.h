#pragma once
// The error of a microphone capture.

#include <string>

namespace larkscrib {

struct ApiError {
  enum class Kind { Network, AudioTooShort };

  static ApiError network(std::string message) { return {Kind::Network, std::move(message)}; }
  static ApiError audio_too_short() { return {Kind::AudioTooShort, {}}; }

  // "Network error: <message>"; a too-short capture is never shown to the user.
  std::string display() const {
    return kind == Kind::Network ? "Network error: " + message : "Audio too short";
  }

  bool operator==(const ApiError&) const = default;

  Kind kind;
  std::string message;  // empty for AudioTooShort
};

}  // namespace larkscrib
