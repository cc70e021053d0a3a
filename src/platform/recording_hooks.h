#pragma once
// What a recording asks of the desktop as it starts: whether the microphone may be used, and
// which window has the keyboard focus. Both block the calling thread.

#include <memory>
#include <optional>
#include <string>

namespace larkscrib::platform {

class RecordingHooks {
 public:
  virtual ~RecordingHooks() = default;

  // The text of a refusal when the system denies microphone access; none when it may be used.
  virtual std::optional<std::string> check_mic_permission() = 0;

  // The title of the window that has the keyboard focus; none when no window has it or it has
  // no title.
  virtual std::optional<std::string> active_window_label() = 0;
};

// The desktop's hooks: on X11 the focused window's title; the microphone is never refused.
std::unique_ptr<RecordingHooks> make_recording_hooks();

}  // namespace larkscrib::platform
