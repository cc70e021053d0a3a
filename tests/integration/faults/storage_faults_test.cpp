// Settings, provider keys and history saved on a full disk and in a read-only data folder: each
// save fails with the system's reason, what was stored before stays whole, and saving works
// again once the disk does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>

#include "commands/history_commands.h"
#include "disk_faults.h"
#include "fakes/fake_app.h"
#include "fakes/temp_folder.h"
#include "history/history_db.h"
#include "secrets/secrets.h"
#include "settings/settings_store.h"

namespace larkscrib {
namespace {

namespace fs = std::filesystem;
using fakes::FakeApp;
using testing::DiskFault;
using ::testing::HasSubstr;

// A file that cannot be opened reads as an empty string, not as an error, so a stored file that
// has vanished shows up as a difference in the comparison that follows.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Not recursive, and a missing folder throws. The set makes the comparison independent of the
// order in which the file system lists its entries.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

struct Fault {
  const char* what;
  // A plain function pointer, so DiskFault's static functions and lambdas without captures both
  // fit. DiskFault can be neither copied nor moved, so a maker has to build its result directly in
  // the return statement.
  DiskFault (*make)(const fs::path& folder);
  const char* reason;          // the system's text in a store's error
  const char* history_reason;  // SQLite's, when the insert must fail
};

// Each row runs every StorageFaults test once. A row's first text also becomes the test's name, so
// it must stay unique once spaces and punctuation are dropped.
const Fault kFaults[] = {
    // SQLite cannot grow its shared-memory file beside the database: an I/O error at opening.
    {"full disk", DiskFault::full, "No space left on device", "disk I/O error"},
    {"read-only folder", DiskFault::read_only, "Read-only file system",
     "unable to open database file"},
    // SQLite flushes only when it checkpoints, and never renames: the insert may succeed.
    {"flushing fails",
     [](const fs::path& folder) { return DiskFault(folder, EIO, DiskFault::kSync); },
     "Input/output error", nullptr},
    {"renaming fails",
     [](const fs::path& folder) { return DiskFault(folder, ENOSPC, DiskFault::kRename); },
     "No space left on device", nullptr},
};

class StorageFaults : public ::testing::TestWithParam<Fault> {
 protected:
  // A folder inside the temporary one, which the fixture does not create: the first save on a
  // healthy disk must be able to make it.
  fs::path data() const { return folder_.path() / "data"; }

  testing::TempFolder folder_;
};

TEST_P(StorageFaults, SettingsKeepTheLastSavedRecord) {
  FakeApp app(data());
  auto before = AppSettings::defaults();
  before.language = "de";
  ASSERT_TRUE(save_settings(app.stores(), before).ok());
  const auto file = data() / "settings.json";
  const std::string stored = read_bytes(file);

  auto after = before;
  after.language = "fr";
  {
    // The fault lasts until the end of this block. The first save has to come before it and the
    // retry after it.
    auto fault = GetParam().make(data());
    const auto saved = save_settings(app.stores(), after);
    ASSERT_FALSE(saved.ok());
    EXPECT_THAT(saved.error(), HasSubstr(file.string()));
    EXPECT_THAT(saved.error(), HasSubstr(GetParam().reason));
  }
  // Comparing raw bytes also catches a file that was cut short or partly rewritten but would still
  // load.
  EXPECT_EQ(read_bytes(file), stored);
  EXPECT_EQ(names_in(data()), std::set<std::string>{"settings.json"}) << "a temporary file stayed";

  ASSERT_TRUE(save_settings(app.stores(), after).ok()) << "saving works again";
  // A second app on the same folder has to take the language from the disk, so the first app's
  // memory cannot answer for it.
  FakeApp restarted(data());
  EXPECT_EQ(load_settings(restarted.stores())->language, "fr");
}

TEST_P(StorageFaults, ProviderKeysKeepTheLastSavedKey) {
  FakeApp app(data());
  ASSERT_TRUE(store_api_key({app.stores(), app.data_protection()}, "p", "sk-before").ok());
  // Made before the snapshot below is read, so that the file holds both the key and the device id;
  // a failed key save must spare the id too.
  const auto id = get_or_create_device_id(app.stores());
  ASSERT_TRUE(id.ok());
  const auto file = data() / "secrets.json";
  const std::string stored = read_bytes(file);
  {
    auto fault = GetParam().make(data());
    const auto saved = store_api_key({app.stores(), app.data_protection()}, "p", "sk-after");
    ASSERT_FALSE(saved.ok());
    EXPECT_THAT(saved.error(), HasSubstr(GetParam().reason));
  }
  EXPECT_EQ(read_bytes(file), stored);
  EXPECT_EQ(names_in(data()), std::set<std::string>{"secrets.json"}) << "a temporary file stayed";
  FakeApp restarted(data());
  EXPECT_EQ(load_api_key({restarted.stores(), restarted.data_protection()}, "p").value(),
            "sk-before");
  // A lost id would be replaced by a new one without an error, so only equality with the earlier
  // id shows that it survived.
  EXPECT_EQ(get_or_create_device_id(restarted.stores()).value(), *id);

  ASSERT_TRUE(store_api_key({app.stores(), app.data_protection()}, "p", "sk-after").ok())
      << "saving works again";
  FakeApp again(data());
  EXPECT_EQ(load_api_key({again.stores(), again.data_protection()}, "p").value(), "sk-after");
}

// The tests tell entries apart by their text, and the timestamps set the order in which they are
// listed.
HistoryEntry entry(const std::string& text, std::int64_t timestamp) {
  return {.id = 0,
          .text = text,
          .timestamp = timestamp,
          .duration_ms = 0,
          .provider_id = "backend",
          .language = "en"};
}

// A failure comes back as a single line of text in place of the rows, so that a failed comparison
// prints the reason. The callers compare whole lists, so no row may be cut off by the limit.
std::vector<std::string> texts(FakeApp& app) {
  auto db = open_history(app);
  if (!db) return {"cannot open: " + db.error()};
  auto rows = db->list_recent(-1);
  if (!rows) return {"cannot list: " + rows.error()};
  std::vector<std::string> out;
  for (const auto& row : *rows) out.push_back(row.text);
  return out;
}

TEST_P(StorageFaults, HistoryKeepsEveryStoredEntry) {
  FakeApp app(data());
  for (int i = 0; i < 3; ++i) {
    // Opened anew for each entry and closed at the end of the pass, so no connection from before
    // the fault is still open when it starts. The timestamps 100, 101 and 102 make "before 2" the
    // newest.
    auto db = open_history(app);
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_TRUE(db->insert(entry("before " + std::to_string(i), 100 + i), 0).ok());
  }
  {
    auto fault = GetParam().make(data());
    // The count belongs to the process, not to one fault, and earlier tests have already raised
    // it; only growth from this point proves that this fault was met.
    const int failures = DiskFault::failures();
    auto db = open_history(app);
    // An opening that fails is turned into a failed insert, so the checks below hold whichever of
    // the two steps meets the fault.
    auto inserted =
        db ? db->insert(entry("during", 200), 0) : Result<std::int64_t>(fail(db.error()));
    if (GetParam().history_reason) {
      ASSERT_FALSE(inserted.ok());
      EXPECT_THAT(inserted.error(), HasSubstr(GetParam().history_reason));
      EXPECT_GT(DiskFault::failures(), failures) << "the fault was never met";
    }
  }
  auto stored = texts(app);
  // Does nothing when the row was not stored, so both outcomes of the insert lead to the same
  // expected list.
  if (!GetParam().history_reason) std::erase(stored, "during");  // the system took that write
  EXPECT_EQ(stored, (std::vector<std::string>{"before 2", "before 1", "before 0"}));

  auto db = open_history(app);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_TRUE(db->insert(entry("after", 300), 0).ok()) << "storing works again";
  // 300 is later than every other timestamp, including the 200 of an entry that got through during
  // the fault, so this one must come first.
  EXPECT_EQ(texts(app).front(), "after");
}

// Test names may not contain spaces or hyphens: "read-only folder" becomes "readonlyfolder".
INSTANTIATE_TEST_SUITE_P(Disk, StorageFaults, ::testing::ValuesIn(kFaults), [](const auto& info) {
  std::string name = info.param.what;
  std::erase_if(name, [](char c) { return !std::isalnum(c); });
  return name;
});

}  // namespace
}  // namespace larkscrib
