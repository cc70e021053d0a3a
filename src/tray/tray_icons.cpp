/*
 * Picks the idle tray image, draws the five-bar meter and runs the coroutine that redraws it while
 * a recording or transcription lasts. The idle path runs a desktop query as a child process and
 * maps its text to one of two stored PNGs, still encoded. The animated path turns elapsed seconds
 * into five levels, the levels into half-heights and those into RGBA pixels. The coroutine
 * compares its own copy of the recording state with the shared one to learn when to stop.
 */
#include "tray/tray_icons.h"

#include <fmt/format.h>
#include <png.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/app.h"
#include "common/fatal.h"
#include "platform/child_process.h"
#include "runtime/sleep.h"
#include "state/app_state.h"
#include "tray/tray.h"

namespace larkscrib {
namespace {

// Bars grow both ways from row 22 of rows 0 to 43, so there is one row fewer below the centre than
// above it.
constexpr int kCentreRow = 22;
constexpr int kLastRow = kTrayIconSize - 1;
constexpr auto kFramePeriod = std::chrono::milliseconds(60);

// Full level is 22 pixels and the cast drops the fraction: 0.4 gives 8.8, so 8, while 0.05 gives
// 1.1 and is raised to 2.
std::uint32_t half_height(float level) {
  float x = level * 44.0f * 0.5f;
  if (!(x >= 2.0f)) x = 2.0f;  // also catches NaN
  // Casting a float outside the integer's range is undefined, so huge levels and infinity saturate
  // first.
  if (x >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(x);
}

// Bars are 5 columns wide and start 9 apart: bar 0 covers columns 1 to 5, bar 4 columns 37 to 41.
// A half-height of 11 fills rows 11 to 33.
void paint_bar(platform::TrayImage& image, int bar, std::uint32_t h, Rgb colour) {
  const int left = 1 + 9 * bar;
  const int top = h > kCentreRow ? 0 : kCentreRow - static_cast<int>(h);
  // Added in 64 bits, because the largest half-height plus 22 would wrap round to 21 in 32.
  const int bottom =
      static_cast<int>(std::min<std::uint64_t>(std::uint64_t{h} + kCentreRow, kLastRow));
  for (int y = top; y <= bottom; ++y) {
    // The first and last rows leave out the outer columns, which rounds the bar's corners.
    const bool end_row = y == top || y == bottom;
    for (int x = end_row ? left + 1 : left; x <= (end_row ? left + 3 : left + 4); ++x) {
      auto* pixel = &image.rgba[static_cast<std::size_t>((y * kTrayIconSize + x) * 4)];
      pixel[0] = colour.r;
      pixel[1] = colour.g;
      pixel[2] = colour.b;
      pixel[3] = 255;
    }
  }
}

}  // namespace

platform::TrayImage decode_tray_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    fatal(fmt::format("invalid tray PNG: {}", image.message));
  }
  // Set between the two libpng calls: the first fills in the file's own format, and both
  // PNG_IMAGE_SIZE and the final read follow the one set here.
  image.format = PNG_FORMAT_RGBA;
  platform::TrayImage decoded;
  decoded.width = static_cast<int>(image.width);
  decoded.height = static_cast<int>(image.height);
  decoded.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr)) {
    fatal(fmt::format("failed to decode tray PNG: {}", image.message));
  }
  return decoded;
}

platform::TrayImage level_meter_icon(Rgb colour, const std::array<float, 5>& levels) {
  platform::TrayImage image{kTrayIconSize, kTrayIconSize,
                            std::vector<std::uint8_t>(kTrayIconSize * kTrayIconSize * 4, 0)};
  for (int bar = 0; bar < 5; ++bar) paint_bar(image, bar, half_height(levels[bar]), colour);
  return image;
}

// The middle bar swings between 0.25 and 0.85, its neighbours between 0.15 and 0.65, the outer
// ones between 0.05 and 0.45. Phases 1.2 apart keep the bars from moving together.
std::array<float, 5> animation_levels(float t) {
  return {0.25f + 0.2f * std::sin(3.0f * t), 0.4f + 0.25f * std::sin(4.0f * t + 1.2f),
          0.55f + 0.3f * std::sin(3.5f * t + 2.4f), 0.4f + 0.25f * std::sin(4.0f * t + 3.6f),
          0.25f + 0.2f * std::sin(3.0f * t + 4.8f)};
}

std::span<const std::uint8_t> idle_icon_for_scheme(const Result<std::string>& query_output) {
  if (!query_output) return tray_icon_dark;
  return query_output->find("prefer-dark") != std::string::npos ? tray_icon_dark : tray_icon_light;
}

std::span<const std::uint8_t> idle_icon_for_registry(const Result<std::string>& query_output) {
  if (!query_output) return tray_icon_dark;
  // "0x0": the taskbar is dark. A missing value prints nothing here, which means light.
  return query_output->find("0x0") != std::string::npos ? tray_icon_dark : tray_icon_light;
}

std::span<const std::uint8_t> system_tray_png() {
#ifdef _WIN32
  return idle_icon_for_registry(platform::run_capturing_output(
      "reg", {"query", R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize)", "/v",
              "SystemUsesLightTheme"}));
#else
  return idle_icon_for_scheme(platform::run_capturing_output(
      "gsettings", {"get", "org.gnome.desktop.interface", "color-scheme"}));
#endif
}

// The state and colour are taken by value because the coroutine outlives the call; `app` must
// outlive the coroutine.
Task<> animate_tray_icon(App& app, RecordingState state, Rgb colour) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    co_await sleep_for(kFramePeriod);
    const bool animated =
        state.is(RecordingState::Kind::Recording) || state.is(RecordingState::Kind::Transcribing);
    // Checked after the sleep, so a state that changed meanwhile gets no further frame from here.
    if (!animated || app.state<AppState>().recording_state() != state) {
      spdlog::debug("tray icon animation stopped: {}", state.debug_text());
      co_return;
    }
    auto icon = app.tray().find(kMainTray);
    // An icon that cannot be found skips one frame; the next period looks again.
    if (!icon) continue;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const float t =
        static_cast<float>(whole.count()) +
        static_cast<float>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole).count()) /
            1'000'000'000.0f;
    (void)icon->set_icon(level_meter_icon(colour, animation_levels(t)));
  }
}

}  // namespace larkscrib
