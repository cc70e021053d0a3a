/*
 * Runs fetch_transcription against a loopback server and checks which settings it uses, what form
 * fields reach the server and what it hands back. The fixture prepares a device id on disk, a
 * short recording, a shared AppState and a server with a fixed answer. Each test then chooses
 * which stores the app can read, so the uploaded fields reveal where the settings came from.
 */
#include "state_machine/transcribe_and_deliver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "fakes/block_on.h"
#include "fakes/fake_app.h"
#include "fakes/log_capture.h"
#include "fakes/store_files.h"
#include "loopback_servers.h"
#include "test_wav.h"

namespace larkscrib {
namespace {

using fakes::block_on;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Its data folder cannot be resolved the first time it is asked: the settings store, which is
// read first, fails while the secrets store read later works.
class SettingsStoreFailsApp : public fakes::FakeApp {
 public:
  using FakeApp::FakeApp;
  StoreRegistry& stores() override {
    // std::exchange returns the old value, so the first call alone gets the failed registry. This
    // relies on settings being looked up before the device id; in the other order the device id
    // would fail instead.
    if (!std::exchange(asked_, true)) return unresolved_;
    return FakeApp::stores();
  }

 private:
  bool asked_ = false;
  // A member, because stores() returns a reference that must outlive the call.
  StoreRegistry unresolved_{fail("no data folder")};
};

class TranscribeAndDeliver : public ::testing::Test {
 protected:
  TranscribeAndDeliver() {
    testing::write_text(dir_.path() / "secrets.json", R"({"device_id": "device-42-7"})");
    // One second at 16 kHz with a constant amplitude of 3000, an RMS of 3000 / 32768 = 0.09, loud
    // enough to be sent.
    testing::write_file(wav_, testing::wav_bytes(std::vector<std::int16_t>(16000, 3000)));
    // These values differ from the ones the tests store on disk, so the form shows which source
    // was used.
    AppSettings shared = AppSettings::defaults();
    shared.language = "fr";
    shared.strict_language = true;
    shared.initial_prompt = "from the shared copy";
    state_.set_settings(shared);
  }

  // Leaves out the first part and keeps the order of the rest. The upload must have at least one
  // part, since begin() + 1 is invalid on an empty vector.
  std::vector<testing::Part> text_parts(const testing::Upload& upload) {
    std::vector<testing::Part> parts(upload.parts.begin() + 1, upload.parts.end());
    return parts;
  }

  // Declared before wav_, whose initializer builds its path from this folder.
  testing::TempDir dir_;
  std::filesystem::path wav_ = dir_ / "speech.wav";
  AppState state_;
  testing::RecordingServer server_{R"({"text": " bonjour "})"};
};

TEST_F(TranscribeAndDeliver, StoredSettingsShapeTheFormAndComeBackWithTheText) {
  testing::write_text(dir_.path() / "settings.json", R"({"app_settings": {
      "language": "de", "strict_language": false, "initial_prompt": "Kubernetes",
      "auto_paste": true}})");
  fakes::FakeApp app(dir_.path());
  fakes::LogCapture log;

  const auto result =
      block_on(app.runtime(), fetch_transcription(app, state_, {wav_}, server_.url()));

  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->ok()) << result->error();
  EXPECT_EQ((*result)->text, "bonjour");
  EXPECT_EQ((*result)->settings.language, "de");
  EXPECT_TRUE((*result)->settings.auto_paste);
  const auto uploads = server_.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].device_id, "device-42-7");
  // A false strict_language is left out of the form, not sent as "false"; ElementsAre would reject
  // an extra part.
  EXPECT_THAT(text_parts(uploads[0]),
              ElementsAre(testing::Part{"language", "", "", "de"},
                          testing::Part{"initial_prompt", "", "", "Kubernetes"}));
  EXPECT_THAT(log.text(),
              HasSubstr("settings: language=de, auto_paste=true, initial_prompt=Kubernetes\n"));
}

TEST_F(TranscribeAndDeliver, UnreadableSettingsStoreFallsBackOnTheSharedCopy) {
  // A stored record that must not be used.
  testing::write_text(dir_.path() / "settings.json", R"({"app_settings": {"language": "de"}})");
  SettingsStoreFailsApp app(dir_.path());

  const auto result =
      block_on(app.runtime(), fetch_transcription(app, state_, {wav_}, server_.url()));

  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->ok()) << result->error();
  EXPECT_EQ((*result)->settings.initial_prompt, "from the shared copy");
  const auto uploads = server_.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // The secrets store still resolves, on the second call of stores().
  EXPECT_EQ(uploads[0].device_id, "device-42-7");
  EXPECT_THAT(text_parts(uploads[0]),
              ElementsAre(testing::Part{"language", "", "", "fr"},
                          testing::Part{"strict_language", "", "", "true"},
                          testing::Part{"initial_prompt", "", "", "from the shared copy"}));
}

TEST_F(TranscribeAndDeliver, ErrorsOfTheRequestEndTheStep) {
  fakes::FakeApp app;  // no data folder: neither settings nor device id can be read

  const auto result =
      block_on(app.runtime(), fetch_transcription(app, state_, {wav_}, server_.url()));

  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->ok());
  EXPECT_THAT(result->error(), HasSubstr("Failed to resolve device id: "));
  // The device id is resolved before anything is sent, so its failure leaves the server untouched.
  EXPECT_TRUE(server_.uploads().empty());
}

}  // namespace
}  // namespace larkscrib
