#pragma once
// The tray's level-meter images: the four stored PNGs, their decoding, the drawing of a meter
// from five levels, the idle icon chosen by the desktop's colour scheme, and the animation.

#include <array>
#include <cstdint>
#include <span>

#include "platform/tray.h"
#include "runtime/runtime.h"
#include "state/state_machine.h"

namespace larkscrib {

class App;

struct Rgb {
  std::uint8_t r, g, b;
};

inline constexpr int kTrayIconSize = 44;
inline constexpr Rgb kRecordingColour{0xEF, 0x44, 0x44};
inline constexpr Rgb kTranscribingColour{0xFB, 0xBF, 0x24};

// PNG files built into the program from the bar geometry.
extern const std::span<const std::uint8_t> tray_icon_light;         // black bars
extern const std::span<const std::uint8_t> tray_icon_dark;          // white bars
extern const std::span<const std::uint8_t> tray_icon_recording;     // red, taller bars
extern const std::span<const std::uint8_t> tray_icon_transcribing;  // amber bars

// The image of a stored PNG; one that cannot be decoded is fatal.
platform::TrayImage decode_tray_png(std::span<const std::uint8_t> png);

// Five bars of the colour; each level (nominally 0 to 1) sets its bar's half-height to
// level x 22 pixels, at least 2. A level that is not a number counts as 0.
platform::TrayImage level_meter_icon(Rgb colour, const std::array<float, 5>& levels);

// The five bar levels of the animation at `seconds` after its start.
std::array<float, 5> animation_levels(float seconds);

// The idle icon for the desktop's colour scheme: white bars on a dark scheme or when the scheme
// cannot be read, black otherwise. Runs a child process (gsettings, on Windows reg) and waits.
std::span<const std::uint8_t> system_tray_png();
// The choice itself, from the output of the colour-scheme query (none: the query failed).
std::span<const std::uint8_t> idle_icon_for_scheme(const Result<std::string>& query_output);
// On Windows, from the output of `reg query` for SystemUsesLightTheme: white bars when the value
// is 0x0 or the command could not run, black otherwise (also when the value is missing).
std::span<const std::uint8_t> idle_icon_for_registry(const Result<std::string>& query_output);

// Redraws the tray icon every 60 ms with the animation levels until the shared recording state
// differs from `state`.
Task<> animate_tray_icon(App& app, RecordingState state, Rgb colour);

}  // namespace larkscrib
