/*
 * Checks a JSON key-value store that is read from a file on opening, changed in memory and written
 * back by save. Each test gets its own temporary folder and a fake app whose data folder lies in
 * it, so the files can be prepared and inspected directly. Unusable content opens as an empty
 * store, whereas a data folder that cannot be resolved makes the opening itself fail.
 */
#include "store/store.h"

#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "fakes/store_files.h"
#include "fakes/temp_folder.h"

namespace larkscrib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

TEST(Store, OpensWhatTheFileHoldsOrEmpty) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::optional<json> a;
  };
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"not json", "{\"a\": 1", std::nullopt},
      {"array", "[1, 2]", std::nullopt},
      {"string", "\"a\"", std::nullopt},
      {"object", R"({"a": {"b": [1]}, "c": null})", json{{"b", {1}}}},
  };
  for (const auto& c : cases) {
    // A new folder and app for each case, because opening the same file again through one app
    // would return the store already open.
    TempFolder folder;
    fakes::FakeApp app(folder.path());
    if (c.file) write_text(folder.path() / "s.json", *c.file);
    auto store = open_store(app.stores(), "s.json");
    // Text cut off before its closing brace and valid JSON that is not an object are no errors
    // here; both open without the key.
    ASSERT_TRUE(store.ok()) << c.name;
    EXPECT_EQ((*store)->get("a"), c.a) << c.name;
  }
}

TEST(Store, EveryOpeningOfAFileSharesOneStore) {
  TempFolder folder;
  fakes::FakeApp app(folder.path());
  auto first = open_store(app.stores(), "s.json").value();
  first->set("k", 1);
  write_text(folder.path() / "s.json", R"({"k": 2})");  // not read again

  // Another spelling of the same path must find the same store. It still answers 1, the unsaved
  // value, and not the 2 now in the file.
  auto second = open_store(app.stores(), "./s.json").value();

  EXPECT_EQ(second, first);
  EXPECT_EQ(second->get("k"), json(1));
  EXPECT_NE(open_store(app.stores(), "t.json").value(), first);
}

TEST(Store, SaveWritesTheWholeObjectPrivatelyAndLeavesNoTemporaryFile) {
  TempFolder folder;
  fs::path data = folder.path() / "new" / "app";
  fakes::FakeApp app(data);
  write_text(data / "s.json", R"({"kept": "yes", "gone": 1, "k": 0})");
  auto store = open_store(app.stores(), "s.json").value();
  store->set("k", {{"x", true}});
  EXPECT_TRUE(store->remove("gone"));
  EXPECT_FALSE(store->remove("never"));

  ASSERT_TRUE(store->save().ok());

  // "kept" was never touched yet is written back, "k" has its new value and "gone" is absent, so
  // save replaces the content instead of merging into the old file.
  EXPECT_EQ(json::parse(read_text(data / "s.json")), (json{{"kept", "yes"}, {"k", {{"x", true}}}}));
#ifndef _WIN32  // Windows has no mode: PrivateFiles checks the access list replace_file sets
  EXPECT_EQ(fs::status(data / "s.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  // A single entry means that only s.json is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
}

TEST(Store, SaveCreatesTheMissingFolder) {
  TempFolder folder;
  fakes::FakeApp app(folder.path() / "a" / "b");
  // Neither "a" nor "b" exists yet; opening still succeeds, and save creates both levels.
  auto store = open_store(app.stores(), "s.json").value();
  store->set("k", "v");
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(json::parse(read_text(folder.path() / "a" / "b" / "s.json")), (json{{"k", "v"}}));
}

TEST(Store, AFailedSaveKeepsTheOldFileAndTheNewContentInMemory) {
  TempFolder folder;
  fakes::FakeApp app(folder.path());
  write_text(folder.path() / "s.json", R"({"k": "old"})");
  auto store = open_store(app.stores(), "s.json").value();
  // A folder standing where the temporary file is renamed to makes the last step fail.
  fs::rename(folder.path() / "s.json", folder.path() / "kept.json");
  // The store has already read the old content, so moving the file away does not affect it. The
  // inner folder keeps s.json from being empty, so a rename cannot simply replace it.
  fs::create_directories(folder.path() / "s.json" / "inside");
  store->set("k", "new");

  auto saved = store->save();

  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("s.json"), std::string::npos) << saved.error();
  // A failed save does not roll back the change, so the value is still there for a later save.
  EXPECT_EQ(store->get("k"), json("new"));
  // The two entries are kept.json and the folder named s.json; a third would be the temporary
  // file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2)
      << "the temporary file was left behind";
}

TEST(Store, AnUnresolvableDataFolderIsTheOpeningError) {
  // Built without a folder, the fake app reports an error for its data folder, and open_store must
  // pass that same error on.
  fakes::FakeApp app;
  auto store = open_store(app.stores(), "s.json");
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), app.app_data_dir().error());
}

}  // namespace
}  // namespace larkscrib
