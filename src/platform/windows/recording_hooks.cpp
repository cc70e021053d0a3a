// On Windows the recording asks the system nothing: the microphone is never refused here (the
// capture itself reports a denial) and the label is a fixed text, since the keys go to
// whichever window has the focus when the text is delivered.
#include "platform/recording_hooks.h"

namespace larkscrib::platform {
namespace {

class WindowsRecordingHooks final : public RecordingHooks {
 public:
  std::optional<std::string> check_mic_permission() override { return std::nullopt; }
  std::optional<std::string> active_window_label() override { return "Active Window"; }
};

}  // namespace

std::unique_ptr<RecordingHooks> make_recording_hooks() {
  return std::make_unique<WindowsRecordingHooks>();
}

}  // namespace larkscrib::platform
