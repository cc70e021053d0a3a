// A store file that cannot be read is kept beside it before anything replaces it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "fakes/fake_app.h"
#include "fakes/log_capture.h"
#include "fakes/scoped_env.h"
#include "fakes/store_files.h"
#include "fakes/temp_folder.h"
#include "secrets/secrets.h"
#include "store/store.h"
#ifndef _WIN32
#include <time.h>

#include "fakes/file_mode.h"
#endif

namespace larkscrib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Adds the clock time to whole calendar days, so no local zone enters the result: utc(2026, 12,
// 17, 10, 15, 0) is the instant whose stamp reads 20261217T101500Z on whatever machine runs the
// test.
std::chrono::system_clock::time_point utc(int year, unsigned month, unsigned day, int hour,
                                          int minute, int second) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{year} / month / day} + hours(hour) + minutes(minute) +
         seconds(second);
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // A directory iterator promises no order, and the tests compare with literal lists. Byte order
  // also puts a plain stamp before the same stamp with "-2", as a prefix sorts first.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> kept_names(const fs::path& folder, const std::string& file = "s.json") {
  auto names = names_in(folder);
  // The prefix alone decides here, so "s.json.unreadable-notes" passes while the store file itself
  // and "t.json.unreadable-..." drop out. Use is_kept_name where the stamp matters too.
  std::erase_if(names, [&](const std::string& n) { return !n.starts_with(file + ".unreadable-"); });
  return names;
}

// Whether `name` is "s.json.unreadable-" and a UTC stamp such as 20261217T101500Z.
bool is_kept_name(const std::string& name) {
  const std::string prefix = "s.json.unreadable-";
  // The stamp is 16 characters: 8 digits, T, 6 digits, Z. A name with a "-2" behind its stamp is
  // 18 long and fails, so this accepts just the first name tried for a second.
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 16) return false;
  const std::string stamp = name.substr(prefix.size());
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    // Index 8 must be T, index 15 must be Z, and the remaining places must be digits. This checks
    // the shape, not the calendar: month 99 would pass.
    if (i == 8 ? stamp[i] != 'T' : i == 15 ? stamp[i] != 'Z' : !digit) return false;
  }
  return true;
}

// nested(2) gives {"a": [[]]}. The brackets balance at any depth, so when such a file counts as
// unreadable the depth is the reason, not the syntax.
std::string nested(int levels) {
  return "{\"a\": " + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST(UnreadableStoreFile, IsKeptPrivatelyAndNamedInAWarningBeforeTheSaveReplacesIt) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    bool kept;
  };
  // Text that parses but is no object (array, string, null) counts as unreadable, and so does an
  // empty file. A missing file loses nothing, so it brings neither a copy nor a warning. The
  // garbage case passes its length because the leading NUL would otherwise end the string at once.
  const Case cases[] = {
      {"truncated", R"({"app_settings": {"language": "de", "max_history_entries": 7)", true},
      {"garbage", std::string("\x00\xff\xfe garbage \x1b[2J", 14), true},
      {"deeply nested", nested(100), true},
      {"array", "[1, 2]", true},
      {"string", "\"settings\"", true},
      {"null", "null", true},
      {"empty", "", true},
      {"missing", std::nullopt, false},
      {"an object", R"({"k": 1})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    fakes::FakeApp app(folder.path());
    const fs::path file = folder.path() / "s.json";
    if (c.file) write_text(file, *c.file);
    fakes::LogCapture log;

    // The copy is made by this open, not by the later save, so the log capture has to be in place
    // before it. Damage does not make the open fail: a usable store comes back.
    auto store = open_store(app.stores(), "s.json").value();

    const auto kept = kept_names(folder.path());
    if (!c.kept) {
      EXPECT_EQ(kept, std::vector<std::string>{});
      EXPECT_EQ(log.text().find("warning"), std::string::npos) << log.text();
      continue;
    }
    // Fatal on purpose: the lines below index kept[0].
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(is_kept_name(kept[0])) << kept[0];
    const fs::path copy = folder.path() / kept[0];
    EXPECT_EQ(read_text(copy), *c.file);
#ifndef _WIN32
    EXPECT_EQ(testing::file_mode(copy), 0600);
#endif
    // The warning has to name both the damaged file and its copy. They are searched for
    // separately, which leaves the words between them free to change.
    EXPECT_NE(log.text().find("warning store file " + file.string()), std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find(copy.string()), std::string::npos) << log.text();
    // The store starts empty, and the file stays as it was until a save replaces it.
    EXPECT_EQ(store->get("app_settings"), std::nullopt);
    EXPECT_EQ(read_text(file), *c.file);
    store->set("k", "new");
    ASSERT_TRUE(store->save().ok());
    EXPECT_EQ(json::parse(read_text(file)), (json{{"k", "new"}}));
    // Read again after the save, to show that replacing the store file leaves the copy's bytes
    // alone.
    EXPECT_EQ(read_text(copy), *c.file);
  }
}

#ifndef _WIN32
// Sets the local time zone while alive.
class ScopedTimeZone {
 public:
  // Members are initialised before the constructor's body, so TZ already holds the new zone when
  // tzset makes the C library read it.
  explicit ScopedTimeZone(const char* zone) : zone_("TZ", zone) { ::tzset(); }

 private:
  struct Reread {
    ~Reread() { ::tzset(); }
  } reread_;  // destroyed last: once zone_ has put the old value back
  // Must stay declared after reread_. Members die in reverse order, so with the two swapped tzset
  // would run while TZ still named the test's zone, and later tests would inherit it.
  testing::ScopedEnv zone_;
};
#endif

TEST(UnreadableStoreFile, IsStampedWithTheTimeInUtcWhateverTheLocalZone) {
  TempFolder folder;
  write_text(folder.path() / "s.json", "{");
#ifndef _WIN32
  // 14 hours ahead of UTC: the local date is already the next day.
  ScopedTimeZone zone("Pacific/Kiritimati");
#endif

  // The constructor takes the present time as an argument, which fixes the stamp. In the zone set
  // above it is 00:15 on 18 December, so a stamp built from local time would start with
  // 20261218T0015.
  Store store(folder.path() / "s.json", utc(2026, 12, 17, 10, 15, 0));

  EXPECT_EQ(kept_names(folder.path()),
            std::vector<std::string>{"s.json.unreadable-20261217T101500Z"});
}

TEST(UnreadableStoreFile, ASecondOneInTheSameSecondGetsANameOfItsOwn) {
  TempFolder folder;
  const fs::path file = folder.path() / "s.json";
  const auto now = utc(2026, 12, 17, 10, 15, 0);
  write_text(file, "first damage");
  Store first(file, now);
  // Replaces the damaged text with a readable store; its copy was already made when `first` was
  // constructed.
  ASSERT_TRUE(first.save().ok());
  write_text(file, "second damage");  // another program spoils it again

  // Same instant as `first`, so the plain name is taken. The new copy moves on to "-2" instead of
  // overwriting "first damage".
  Store second(file, now);

  EXPECT_EQ(kept_names(folder.path()),
            (std::vector<std::string>{"s.json.unreadable-20261217T101500Z",
                                      "s.json.unreadable-20261217T101500Z-2"}));
  EXPECT_EQ(read_text(folder.path() / "s.json.unreadable-20261217T101500Z"), "first damage");
  EXPECT_EQ(read_text(folder.path() / "s.json.unreadable-20261217T101500Z-2"), "second damage");
}

TEST(UnreadableStoreFile, OnlyTheNewestThreeCopiesOfTheStoreStay) {
  TempFolder folder;
  const fs::path file = folder.path() / "s.json";
  for (const char* name :
       {"s.json.unreadable-20261201T000000Z", "s.json.unreadable-20261202T000000Z",
        "s.json.unreadable-20261203T000000Z", "s.json.unreadable-20261203T000000Z-2",
        // not copies of this store: never removed
        "s.json.unreadable-notes", "t.json.unreadable-20261101T000000Z"}) {
    write_text(folder.path() / name, name);
  }

  // With the new copy there are five stamped ones of s.json. The three newest are 20261217,
  // 20261203 with "-2" and 20261203, so those of 1 and 2 December go. Within one second the higher
  // number counts as newer.
  auto kept = keep_unreadable(file, "damaged", utc(2026, 12, 17, 10, 15, 0));

  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(*kept, folder.path() / "s.json.unreadable-20261217T101500Z");
  EXPECT_EQ(names_in(folder.path()),
            (std::vector<std::string>{
                "s.json.unreadable-20261203T000000Z", "s.json.unreadable-20261203T000000Z-2",
                "s.json.unreadable-20261217T101500Z", "s.json.unreadable-notes",
                "t.json.unreadable-20261101T000000Z"}));

  // A clock set back gives the new copy the oldest stamp: it stays all the same.
  auto earlier = keep_unreadable(file, "damaged again", utc(2020, 1, 1, 0, 0, 0));
  ASSERT_TRUE(earlier.ok()) << earlier.error();
  // The copy just made takes one of the three places although 2020 is the oldest stamp. The other
  // two go to the newest of the rest, so plain 20261203T000000Z is removed and its "-2" stays.
  EXPECT_EQ(kept_names(folder.path()),
            (std::vector<std::string>{
                "s.json.unreadable-20200101T000000Z", "s.json.unreadable-20261203T000000Z-2",
                "s.json.unreadable-20261217T101500Z", "s.json.unreadable-notes"}));
}

#ifndef _WIN32  // links and modes
TEST(UnreadableStoreFile, ALinkPlantedAtTheCopysNameIsNeitherFollowedNorRemoved) {
  TempFolder folder, elsewhere;
  const fs::path file = folder.path() / "s.json";
  const fs::path target = elsewhere.path() / "victim";
  write_text(target, "not the program's");
  // The link sits at exactly the name that the copy would get first, and points outside the
  // store's folder.
  fs::create_symlink(target, folder.path() / "s.json.unreadable-20261217T101500Z");
  write_text(file, "{ damaged");

  Store store(file, utc(2026, 12, 17, 10, 15, 0));

  EXPECT_EQ(read_text(target), "not the program's");
  EXPECT_TRUE(fs::is_symlink(folder.path() / "s.json.unreadable-20261217T101500Z"));
  // A link counts as a taken name, just as a regular file does, so the copy lands at the next
  // number.
  const fs::path copy = folder.path() / "s.json.unreadable-20261217T101500Z-2";
  EXPECT_EQ(read_text(copy), "{ damaged");
  EXPECT_EQ(testing::file_mode(copy), 0600);
}
#endif

TEST(UnreadableStoreFile, ThatCouldNotBeKeptAtTheLoadIsKeptByTheSave) {
  TempFolder folder;
  const fs::path file = folder.path() / "s.json";
  write_text(file, "{ damaged");
  // Every name of that second is taken.
  const auto now = utc(2026, 12, 17, 10, 15, 0);
  // The plain name and the suffixes 2 to 99 make 99 taken names, which exhausts what the load
  // tries for one second.
  write_text(folder.path() / "s.json.unreadable-20261217T101500Z", "taken");
  for (int n = 2; n <= 99; ++n)
    write_text(folder.path() / ("s.json.unreadable-20261217T101500Z-" + std::to_string(n)),
               "taken");
  fakes::LogCapture log;

  Store store(file, now);
  // Failing to keep the file is logged, and the store can still be used. The damaged text is then
  // still in s.json alone, so the save has to keep it before writing.
  EXPECT_NE(log.text().find("could not be kept"), std::string::npos) << log.text();
  store.set("k", 1);
  ASSERT_TRUE(store.save().ok());

  // The save ran at the present time, which has names to spare.
  std::vector<std::string> copies;
  for (const auto& name : kept_names(folder.path())) {
    // The content tells the late copy from the 99 fillers, which all hold "taken".
    if (read_text(folder.path() / name) == "{ damaged") copies.push_back(name);
  }
  ASSERT_EQ(copies.size(), 1u) << testing::read_text(file);
  EXPECT_TRUE(is_kept_name(copies[0])) << copies[0];
  EXPECT_EQ(json::parse(read_text(file)), (json{{"k", 1}}));
}

TEST(UnreadableStoreFile, TheProviderKeysOfADamagedSecretsFileOutliveTheFirstDictation) {
  TempFolder folder;
  fakes::FakeApp app(folder.path());
  const fs::path file = folder.path() / "secrets.json";
  // Cut off inside the device id's string, so the whole text fails to parse although the key's
  // entry before it is complete.
  const std::string damaged = R"({"api_key_openai": {"protected": "c2VhbGVk"}, "device_id": "dev)";
  write_text(file, damaged);

  // The first transcription request asks for the device id, which saves the store.
  auto id = get_or_create_device_id(app.stores());

  ASSERT_TRUE(id.ok()) << id.error();
  // The damaged file loads as an empty store, so no id is found and a new one is saved. The key is
  // thereby gone from the live file, and the copy checked below is where it survives.
  EXPECT_EQ(json::parse(read_text(file)), (json{{"device_id", *id}}));
  const auto kept = kept_names(folder.path(), "secrets.json");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(folder.path() / kept[0]), damaged);
}

}  // namespace
}  // namespace larkscrib
