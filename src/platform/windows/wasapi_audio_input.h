#pragma once
// Microphone capture from the default WASAPI capture endpoint, in shared mode.

#include <memory>

#include "platform/audio_input.h"

namespace larkscrib::platform {

// Each default_input_device() call asks the system for its default capture endpoint; no
// endpoint (no microphone, or no audio service) gives no device.
std::unique_ptr<AudioInput> make_wasapi_audio_input();

}  // namespace larkscrib::platform
