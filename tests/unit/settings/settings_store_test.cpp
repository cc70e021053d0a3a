/*
 * Checks loading and saving of settings through the application's store, whose file is
 * settings.json in the data folder. The record lives under the app_settings member, and other
 * members belong to someone else and must survive a save. Content that cannot be used loads as the
 * defaults and is left untouched on disk. Without a data folder, by contrast, both calls return an
 * error.
 */
#include "settings/settings_store.h"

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

class SettingsStore : public ::testing::Test {
 protected:
  fs::path file() const { return folder_.path() / "settings.json"; }

  // Declared before app_, which takes its path: the folder exists when the application is built
  // and is removed only after the application is gone.
  TempFolder folder_;
  fakes::FakeApp app_{folder_.path()};
};

TEST_F(SettingsStore, WithoutAFileLoadsTheDefaultsAndWritesNothing) {
  EXPECT_EQ(load_settings(app_.stores()).value(), AppSettings::defaults());
  EXPECT_FALSE(fs::exists(file()));
}

// A member "deep" holding `levels` nested arrays beside settings that completed onboarding.
std::string onboarded_beside_arrays(std::size_t levels) {
  // The outer object adds one level to the arrays, so 63 arrays nest 64 deep and 64 arrays nest 65
  // deep.
  return R"({"deep": )" + std::string(levels, '[') + std::string(levels, ']') +
         R"(, "app_settings": {"onboarding_completed": true}})";
}

TEST(SettingsStoreContent, WhatTheFileHoldsDecidesTheRecord) {
  AppSettings with_hotkey = AppSettings::defaults();
  with_hotkey.hotkey = "Ctrl+Shift+K";
  AppSettings onboarded = AppSettings::defaults();
  onboarded.onboarding_completed = true;
  // One unreadable field discards the whole record: with "50" as text, the completed onboarding
  // beside it is lost too. 63 arrays still load and 64 do not, which puts the limit at 64 levels
  // including the outer object. The last row places the deep nesting inside app_settings itself.
  const std::pair<std::string, AppSettings> cases[] = {
      {R"({"app_settings": {"hotkey": "Ctrl+Shift+K"}})", with_hotkey},
      {R"({"app_settings": {"onboarding_completed": true, "max_history_entries": "50"}})",
       AppSettings::defaults()},
      {R"({"app_settings": null})", AppSettings::defaults()},
      {R"({"app_settings": "toggle"})", AppSettings::defaults()},
      {R"({"other": {"onboarding_completed": true}})", AppSettings::defaults()},
      {R"({"app_settings": {"onboarding_completed": true})", AppSettings::defaults()},
      {R"({"app_settings": {"onboarding_completed": true}})", onboarded},
      // Nesting far beyond what the program writes makes the whole file unreadable.
      {onboarded_beside_arrays(63), onboarded},
      {onboarded_beside_arrays(64), AppSettings::defaults()},
      {onboarded_beside_arrays(100'000), AppSettings::defaults()},
      {R"({"app_settings": {"onboarding_completed": true, "deep": )" + std::string(100'000, '[') +
           std::string(100'000, ']') + "}}",
       AppSettings::defaults()},
  };
  for (const auto& [content, expected] : cases) {
    // Each row gets its own folder and application, so none sees a store that an earlier row has
    // already opened.
    TempFolder folder;
    fakes::FakeApp app(folder.path());
    write_text(folder.path() / "settings.json", content);
    EXPECT_EQ(load_settings(app.stores()).value(), expected) << content.substr(0, 80);
    EXPECT_EQ(read_text(folder.path() / "settings.json"), content) << "loading wrote the file";
  }
}

TEST_F(SettingsStore, SaveWritesTheRecordAndKeepsForeignMembers) {
  // The stored F9 must not survive: a save replaces app_settings as a whole and does not merge it
  // with the old record.
  write_text(file(), R"({"window_size": [800, 600], "app_settings": {"hotkey": "F9"}})");
  AppSettings changed = AppSettings::defaults();
  changed.language = "fr";
  changed.onboarding_completed = true;

  ASSERT_TRUE(save_settings(app_.stores(), changed).ok());

  EXPECT_EQ(load_settings(app_.stores()).value(), changed);
  json stored = json::parse(read_text(file()));
  EXPECT_EQ(stored["window_size"], json({800, 600}));
  EXPECT_EQ(stored["app_settings"], changed.serialize());
  EXPECT_EQ(AppSettings::deserialize(stored["app_settings"]).value(), changed);
}

TEST_F(SettingsStore, AFileThatIsNotJsonIsReplacedByAValidStoreOnSave) {
  write_text(file(), "{ not json");
  EXPECT_EQ(load_settings(app_.stores()).value(), AppSettings::defaults());
  AppSettings changed = AppSettings::defaults();
  // Flipped rather than set, so the record differs from the defaults whatever they hold.
  changed.auto_paste = !changed.auto_paste;

  ASSERT_TRUE(save_settings(app_.stores(), changed).ok());

  // The inner pair becomes one object member, and the outer parentheses keep the macro from
  // splitting its arguments at the comma.
  EXPECT_EQ(json::parse(read_text(file())), (json{{"app_settings", changed.serialize()}}));
}

TEST(SettingsStoreFailures, AFailedWriteStillChangesWhatLoads) {
  TempFolder folder;
  // A plain file stands in the middle of the data path, so no folder can be created below it and
  // the write must fail. The new settings still apply in memory.
  write_text(folder.path() / "blocked", "a file where the data folder should be");
  fakes::FakeApp app(folder.path() / "blocked" / "app");
  AppSettings changed = AppSettings::defaults();
  changed.hotkey = "Alt+Space";

  EXPECT_FALSE(save_settings(app.stores(), changed).ok());
  EXPECT_EQ(load_settings(app.stores()).value(), changed);
}

TEST(SettingsStoreFailures, WithoutADataFolderBothFailWithTheStoreError) {
  // Built without a path, this application has no data folder, and both calls pass that error on
  // unchanged.
  fakes::FakeApp app;
  EXPECT_EQ(load_settings(app.stores()).error(), app.app_data_dir().error());
  EXPECT_EQ(save_settings(app.stores(), AppSettings::defaults()).error(),
            app.app_data_dir().error());
}

}  // namespace
}  // namespace larkscrib
