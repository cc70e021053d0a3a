#pragma once
// Microphone capture from the PulseAudio server's default source, in its native sample spec.

#include <memory>

#include "platform/audio_input.h"

namespace larkscrib::platform {

// Each default_input_device() call connects to the server; a missing server or default source
// gives no device.
std::unique_ptr<AudioInput> make_pulse_audio_input();

}  // namespace larkscrib::platform
