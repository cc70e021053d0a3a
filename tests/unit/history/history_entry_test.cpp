/*
 * Pins the JSON form of history entries by turning one entry, or a list through
 * history_entries_to_json, into JSON and comparing the result, mostly as dumped text.
 */
#include "history/history_entry.h"

#include <gtest/gtest.h>

#include <limits>

namespace larkscrib {
namespace {

TEST(HistoryEntryJson, WritesTheSixKeysSortedWithPlainNumbers) {
  const HistoryEntry entry{.id = 7,
                           .text = "say \"hi\"",
                           .timestamp = 1'700'000'000,
                           .duration_ms = 0,
                           .provider_id = "backend",
                           .language = "en"};
  // Keys come out in alphabetical order, not in the order of the initialiser: duration_ms precedes
  // id.
  EXPECT_EQ(nlohmann::json(entry).dump(),
            R"({"duration_ms":0,"id":7,"language":"en","provider_id":"backend",)"
            R"("text":"say \"hi\"","timestamp":1700000000})");
}

TEST(HistoryEntryJson, KeepsSignsAndTheFullUnsignedRange) {
  // The duration is 2^64 - 1, which a signed 64-bit integer cannot hold; comparing dumped text
  // exposes a lost sign or a wrapped value.
  const HistoryEntry entry{
      .id = -3, .timestamp = -1, .duration_ms = std::numeric_limits<std::uint64_t>::max()};
  const auto json = nlohmann::json(entry);
  EXPECT_EQ(json["id"].dump(), "-3");
  EXPECT_EQ(json["timestamp"].dump(), "-1");
  EXPECT_EQ(json["duration_ms"].dump(), "18446744073709551615");
}

TEST(HistoryEntryJson, ListKeepsItsOrder) {
  // Ids 3, 1, 2 are neither ascending nor descending, so sorting either way would show.
  const std::vector<HistoryEntry> entries{
      {.id = 3, .text = "c"}, {.id = 1, .text = "a"}, {.id = 2, .text = "b"}};
  const auto json = history_entries_to_json(entries);
  ASSERT_TRUE(json.is_array());
  ASSERT_EQ(json.size(), 3u);
  EXPECT_EQ(json[0]["id"], 3);
  EXPECT_EQ(json[1]["id"], 1);
  EXPECT_EQ(json[2]["id"], 2);
  EXPECT_EQ(history_entries_to_json({}).dump(), "[]");
}

}  // namespace
}  // namespace larkscrib
