/*
 * Checks how API keys and the device identifier are kept in secrets.json. A key passes through the
 * data protection and lands in the file as an object under api_key_ plus the provider's name; a
 * plain string is read as well. The store also holds its content in memory, so the tests look at
 * the file separately and take a new FakeApp where they need a fresh read. A refused protection
 * changes nothing, while a failed save leaves the new entry readable in memory.
 */
#include "secrets/secrets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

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

// std::regex rather than GoogleTest's own, whose Windows form knows no brackets.
MATCHER(IsDeviceId, "is device-<digits>-<digits>") {
  // regex_match has to cover the whole text, so device-1-2x fails.
  return std::regex_match(arg, std::regex("device-[0-9]+-[0-9]+"));
}

class Secrets : public ::testing::Test {
 protected:
  fs::path file() const { return folder_.path() / "secrets.json"; }
  // Parses the file anew at each call, so it shows what was saved and not what the store holds in
  // memory.
  json stored() const { return json::parse(read_text(file())); }
  SecretsServices secrets() { return {app_.stores(), app_.data_protection()}; }

  TempFolder folder_;
  // Declared after folder_, whose path it takes, and so also destroyed before the folder goes.
  fakes::FakeApp app_{folder_.path()};
};

// A protected entry made for another user, as it lies in that user's file.
json foreign_entry() {
  TempFolder folder;
  fakes::FakeApp app(folder.path());
  fakes::FakeDataProtection other_user("someone-else");
  app.use_data_protection(other_user);
  EXPECT_TRUE(store_api_key({app.stores(), app.data_protection()}, "p", "sk-theirs").ok());
  return json::parse(read_text(folder.path() / "secrets.json"))["api_key_p"];
}

TEST_F(Secrets, LoadReadsPlainStringsAndOwnProtectedEntriesOnly) {
  json content = {
      {"api_key_plain", "sk-old"},
      {"api_key_empty", ""},
      {"api_key_null", nullptr},
      {"api_key_number", 5},
      {"api_key_array", {"sk"}},
      {"api_key_object", {{"key", "sk"}}},
      {"api_key_bad_base64", {{"protected", "***"}}},
      {"api_key_foreign", foreign_entry()},
  };
  write_text(file(), content.dump());
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"plain", "sk-old"},          {"empty", ""},
      {"null", std::nullopt},       {"number", std::nullopt},
      {"array", std::nullopt},      {"object", std::nullopt},
      {"bad_base64", std::nullopt}, {"foreign", std::nullopt},
      {"never", std::nullopt},
  };
  // An unusable entry reads as no key and not as an error, so each load is ok; an empty string is
  // still a key and differs from nullopt.
  for (const auto& [provider, expected] : cases) {
    auto key = load_api_key(secrets(), provider);
    ASSERT_TRUE(key.ok()) << provider;
    EXPECT_EQ(*key, expected) << provider;
  }
  EXPECT_EQ(stored(), content) << "loading changed the file";
}

TEST_F(Secrets, StoredKeysComeBackAndNeverReachTheFileInTheClear) {
  const std::pair<const char*, const char*> keys[] = {
      {"openai", "sk-live-123"}, {"OpenAI", "sk-other-456"}, {"", "sk-empty-id"}, {"blank", ""}};
  // All keys are stored before the first is read, so two providers sharing an entry would show:
  // openai and OpenAI differ by case alone, and the empty provider uses the bare api_key_.
  for (auto [provider, key] : keys) ASSERT_TRUE(store_api_key(secrets(), provider, key).ok());

  for (auto [provider, key] : keys) {
    EXPECT_EQ(load_api_key(secrets(), provider).value(), std::optional<std::string>(key))
        << provider;
  }
  std::string text = read_text(file());
  for (auto [provider, key] : keys) {
    // An empty key has to be left out, as find with an empty text returns 0 and not npos.
    if (*key) {
      EXPECT_EQ(text.find(key), std::string::npos) << key;
    }
    EXPECT_TRUE(stored()["api_key_" + std::string(provider)].is_object()) << provider;
  }
}

TEST_F(Secrets, StoringReplacesAPlainEntryWithAProtectedOne) {
  write_text(file(), R"({"api_key_p": "sk-old", "device_id": "device-1-2"})");
  ASSERT_TRUE(store_api_key(secrets(), "p", "sk-new").ok());
  EXPECT_EQ(load_api_key(secrets(), "p").value(), "sk-new");
  EXPECT_TRUE(stored()["api_key_p"].is_object());
  EXPECT_EQ(stored()["device_id"], "device-1-2");
}

TEST_F(Secrets, RefusedProtectionFailsAndChangesNothing) {
  ASSERT_TRUE(store_api_key(secrets(), "p", "sk-first").ok());
  std::string before = read_text(file());
  app_.fake_protection().refuse("keyring is locked");

  auto stored = store_api_key(secrets(), "p", "sk-second");

  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error(), "Failed to protect the API key: keyring is locked");
  EXPECT_EQ(read_text(file()), before);
  app_.fake_protection().refuse(std::nullopt);
  // The first key must still be the one that loads, so a refusal may not alter the entry in memory
  // either.
  EXPECT_EQ(load_api_key(secrets(), "p").value(), "sk-first");
}

TEST_F(Secrets, DeviceIdIsMadeOnceAndThenKept) {
  auto first = get_or_create_device_id(app_.stores());
  ASSERT_TRUE(first.ok());
  EXPECT_THAT(*first, IsDeviceId());
  EXPECT_EQ(stored()["device_id"], *first);

  // With the file gone, the same identifier can only come from memory.
  fs::remove(file());
  EXPECT_EQ(get_or_create_device_id(app_.stores()).value(), *first);
  EXPECT_FALSE(fs::exists(file())) << "a known identifier was saved again";
}

TEST_F(Secrets, OnlyAStringDeviceIdIsKept) {
  const std::pair<json, bool> cases[] = {
      {"", true}, {"not-an-id", true}, {5, false}, {nullptr, false}, {json::object(), false}};
  for (const auto& [entry, kept] : cases) {
    TempFolder folder;
    fakes::FakeApp app(folder.path());
    write_text(folder.path() / "secrets.json", json{{"device_id", entry}}.dump());
    auto id = get_or_create_device_id(app.stores()).value();
    if (kept) {
      EXPECT_EQ(id, entry.get<std::string>());
    } else {
      EXPECT_THAT(id, IsDeviceId()) << entry;
      EXPECT_EQ(json::parse(read_text(folder.path() / "secrets.json"))["device_id"], id);
    }
  }
}

TEST(DeviceId, IsMadeFromNanosecondsAndProcessId) {
  using namespace std::chrono;
  system_clock::time_point epoch;
  // One second is 1000000000 nanoseconds, and the process id follows. The next case takes the
  // largest 32-bit id, which a signed 32-bit number could not hold.
  EXPECT_EQ(make_device_id(epoch + seconds(1), 42).value(), "device-1000000000-42");
  EXPECT_EQ(make_device_id(epoch + nanoseconds(1765950000123456789), 4294967295u).value(),
            "device-1765950000123456789-4294967295");
  auto early = make_device_id(epoch - nanoseconds(1), 1);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), "system clock reads earlier than the Unix epoch");
}

TEST(SecretsWithoutDataFolder, EveryOperationReturnsTheStoreError) {
  fakes::FakeApp app;
  std::string error = app.app_data_dir().error();
  // The store's error comes through word for word, unlike a refused protection, which gets a
  // prefix.
  EXPECT_EQ(load_api_key({app.stores(), app.data_protection()}, "p").error(), error);
  EXPECT_EQ(store_api_key({app.stores(), app.data_protection()}, "p", "k").error(), error);
  EXPECT_EQ(get_or_create_device_id(app.stores()).error(), error);
}

TEST(SecretsWhenTheFileCannotBeWritten, TheNewEntryIsStillReadInThisRun) {
  TempFolder folder;
  write_text(folder.path() / "blocked", "a file where the data folder should be");
  // Since blocked is a regular file, no folder can be made below it and saving fails.
  fakes::FakeApp app(folder.path() / "blocked" / "app");

  EXPECT_FALSE(store_api_key({app.stores(), app.data_protection()}, "p", "sk").ok());
  EXPECT_EQ(load_api_key({app.stores(), app.data_protection()}, "p").value(), "sk");
  // The first call makes an identifier and fails on saving it; the second finds it in memory and
  // has nothing to save.
  EXPECT_FALSE(get_or_create_device_id(app.stores()).ok());
  auto later = get_or_create_device_id(app.stores());
  ASSERT_TRUE(later.ok()) << "a made identifier is kept in memory";
  EXPECT_THAT(*later, IsDeviceId());
}

}  // namespace
}  // namespace larkscrib
