/*
 * Checks the tray's 44 by 44 pixel images pixel by pixel. A scan of a drawn meter finds the rows
 * that each of five bars covers, and the tests compare these with heights worked out from the
 * levels. The stored PNG icons are then held against the same drawing code, so a change to the
 * meter's geometry makes them differ. The rest covers the choice of idle icon from the desktop's
 * colour scheme and the levels that animate the bars.
 */
#include "tray/tray_icons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace larkscrib {
namespace {

constexpr Rgb kTeal{0x10, 0x80, 0x90};

bool painted(const platform::TrayImage& image, int x, int y, Rgb colour) {
  // Pixels lie row by row, four bytes each, so x = 3, y = 22 starts at byte 3884. Nothing checks
  // the range: x and y must be within 0 to 43. The match is exact, so a blended edge pixel would
  // not count as painted.
  const auto* p = &image.rgba[static_cast<std::size_t>((y * 44 + x) * 4)];
  return p[0] == colour.r && p[1] == colour.g && p[2] == colour.b && p[3] == 255;
}

// Rows each bar covers, and whether every other pixel is transparent black.
struct BarScan {
  std::vector<std::pair<int, int>> rows;  // first and last painted row per bar
  int painted_pixels = 0;
  bool rest_transparent = true;
};

BarScan scan(const platform::TrayImage& image, Rgb colour) {
  BarScan result;
  for (int bar = 0; bar < 5; ++bar) {
    // Bars are 5 pixels wide and start every 9, which puts the middle columns at 3, 12, 21, 30 and
    // 39.
    const int column = 1 + 9 * bar + 2;  // the middle column is painted on every covered row
    int first = -1, last = -1;
    for (int y = 0; y < 44; ++y) {
      if (painted(image, column, y, colour)) {
        if (first < 0) first = y;
        last = y;
      }
    }
    // A bar with no painted pixel gives (-1, -1). Holes between first and last do not show here;
    // the count of painted pixels reveals them.
    result.rows.emplace_back(first, last);
  }
  for (int y = 0; y < 44; ++y) {
    for (int x = 0; x < 44; ++x) {
      if (painted(image, x, y, colour)) {
        ++result.painted_pixels;
      } else {
        const auto* p = &image.rgba[static_cast<std::size_t>((y * 44 + x) * 4)];
        if (p[0] || p[1] || p[2] || p[3]) result.rest_transparent = false;
      }
    }
  }
  return result;
}

TEST(LevelMeterIcon, BarHeightsFollowTheLevelsWithAMinimumAndAFullHeightCap) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float level;
    int top, bottom;
  };
  // Each bar's pixel count: two 3-pixel end rows and 5 pixels on the rows between.
  const Case cases[] = {
      {"zero", 0.0f, 20, 24}, {"not a number", nan, 20, 24},   {"negative", -3.0f, 20, 24},
      {"one", 1.0f, 0, 43},   {"far above one", 1e12f, 0, 43}, {"infinite", inf, 0, 43},
      {"half", 0.5f, 11, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = level_meter_icon(kTeal, {c.level, c.level, c.level, c.level, c.level});
    ASSERT_EQ(image.width, 44);
    ASSERT_EQ(image.height, 44);
    // 44 * 44 pixels of 4 bytes.
    ASSERT_EQ(image.rgba.size(), 7744u);
    auto bars = scan(image, kTeal);
    // Bars are centred on row 22. Level 0.5 reaches 11 rows either way, 11 to 33; level 1 would
    // reach row 44 and is cut at 43, the last one. Zero, negative and NaN levels share the
    // smallest bar, 2 rows either way.
    for (auto rows : bars.rows) EXPECT_EQ(rows, std::make_pair(c.top, c.bottom));
    const int rows = c.bottom - c.top + 1;
    // The smallest bar has 5 rows, so 6 + 3 * 5 = 21 pixels, and five such bars have 105.
    EXPECT_EQ(bars.painted_pixels, 5 * (2 * 3 + (rows - 2) * 5));
    EXPECT_TRUE(bars.rest_transparent);
  }
}

TEST(LevelMeterIcon, BarsSitInTheirColumnsWithNarrowEndRows) {
  auto image = level_meter_icon(kTeal, {1, 0, 0.5f, 0, 0});
  for (int bar = 0; bar < 5; ++bar) {
    const int d = 1 + 9 * bar;
    const int top = scan(image, kTeal).rows[bar].first;
    SCOPED_TRACE(bar);
    EXPECT_FALSE(painted(image, d, top, kTeal));
    EXPECT_TRUE(painted(image, d + 1, top, kTeal) && painted(image, d + 3, top, kTeal));
    EXPECT_FALSE(painted(image, d + 4, top, kTeal));
    EXPECT_TRUE(painted(image, d, top + 1, kTeal) && painted(image, d + 4, top + 1, kTeal));
    // The columns beside the bar stay empty. For the last bar d + 5 is 42, still inside the image.
    EXPECT_FALSE(painted(image, d - 1, top + 1, kTeal) || painted(image, d + 5, top + 1, kTeal));
  }
  EXPECT_EQ(scan(image, kTeal).rows[0], std::make_pair(0, 43));
  EXPECT_EQ(scan(image, kTeal).rows[1], std::make_pair(20, 24));
}

TEST(StoredTrayIcons, DecodeToTheMeterOfTheirHalfHeights) {
  struct Case {
    const char* name;
    std::span<const std::uint8_t> png;
    Rgb colour;
    // Rows painted above and below row 22, per bar.
    std::array<int, 5> half_heights;
  };
  const Case cases[] = {
      {"light", tray_icon_light, {0, 0, 0}, {6, 12, 16, 12, 6}},
      {"dark", tray_icon_dark, {255, 255, 255}, {6, 12, 16, 12, 6}},
      {"recording", tray_icon_recording, {239, 68, 68}, {9, 15, 19, 15, 9}},
      {"transcribing", tray_icon_transcribing, {251, 191, 36}, {6, 12, 16, 12, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Header: 8-bit RGBA (colour type 6), not interlaced.
    ASSERT_GT(c.png.size(), 29u);
    EXPECT_EQ(c.png[24], 8);
    EXPECT_EQ(c.png[25], 6);
    EXPECT_EQ(c.png[28], 0);
    std::array<float, 5> levels;
    // The added half keeps float error from tipping a height to its neighbour: 6 gives 6.5 / 22,
    // which times 22 is 6.5 and cuts down to 6.
    for (int i = 0; i < 5; ++i) levels[i] = (static_cast<float>(c.half_heights[i]) + 0.5f) / 22.0f;
    EXPECT_EQ(decode_tray_png(c.png), level_meter_icon(c.colour, levels));
  }
}

TEST(StoredTrayIcons, UndecodableImagesAreFatal) {
  const std::vector<std::uint8_t> not_png{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  // The exit ends a child process, not the test run. Bytes without the PNG signature and a PNG cut
  // at 60 bytes, after its complete header, fail at different steps and so have different
  // messages.
  EXPECT_EXIT(decode_tray_png(not_png), testing::ExitedWithCode(101), "invalid tray PNG: ");
  const std::vector<std::uint8_t> truncated(tray_icon_dark.begin(), tray_icon_dark.begin() + 60);
  EXPECT_EXIT(decode_tray_png(truncated), testing::ExitedWithCode(101),
              "failed to decode tray PNG: ");
}

TEST(IdleIcon, WhiteBarsOnADarkSchemeOrWhenTheQueryFails) {
  struct Case {
    Result<std::string> output;
    std::span<const std::uint8_t> icon;
  };
  const Case cases[] = {
      {std::string("'prefer-dark'\n"), tray_icon_dark},
      {std::string("'default'\n"), tray_icon_light},
      {std::string("'prefer-light'\n"), tray_icon_light},
      {std::string(""), tray_icon_light},  // key unknown: only an error on standard error
      {fail("gsettings: No such file or directory"), tray_icon_dark},
  };
  for (const auto& c : cases) {
    // Compares addresses, so the result must be the stored icon itself and not an equal image. A
    // failed query gives the dark-scheme icon, whereas a query that succeeds with empty output
    // gives the light one.
    EXPECT_EQ(idle_icon_for_scheme(c.output).data(), c.icon.data())
        << (c.output ? *c.output : c.output.error());
  }
}

TEST(AnimationLevels, StayWithinTheBarRanges) {
  const std::array<std::pair<float, float>, 5> ranges{
      {{0.05f, 0.45f}, {0.15f, 0.65f}, {0.25f, 0.85f}, {0.15f, 0.65f}, {0.05f, 0.45f}}};
  // Starting values lie outside any bar's range, so the first tick replaces them all.
  std::array<float, 5> lowest{9, 9, 9, 9, 9}, highest{-9, -9, -9, -9, -9};
  for (int tick = 0; tick < 2000; ++tick) {
    auto levels = animation_levels(static_cast<float>(tick) * 0.06f);
    for (int i = 0; i < 5; ++i) {
      lowest[i] = std::min(lowest[i], levels[i]);
      highest[i] = std::max(highest[i], levels[i]);
    }
  }
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Near, not merely within: the bars must also reach both ends of their ranges in the 2000
    // ticks, or the extremes would fall short.
    EXPECT_NEAR(lowest[i], ranges[i].first, 0.01f);
    EXPECT_NEAR(highest[i], ranges[i].second, 0.01f);
  }
  // The bars move out of phase.
  auto start = animation_levels(0);
  // Bars 1 and 3 share one range, so different values at the same time can come from their phase
  // alone.
  EXPECT_NE(start[1], start[3]);
}

}  // namespace
}  // namespace larkscrib
