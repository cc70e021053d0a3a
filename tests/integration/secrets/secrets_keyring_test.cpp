// Provider keys against the real Secret Service of the headless desktop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "fakes/fake_app.h"
#include "fakes/store_files.h"
#include "fakes/temp_folder.h"
#include "platform/data_protection.h"
#include "secrets/secrets.h"

namespace larkscrib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// A master key of this test's own, so runs never share one.
std::string fresh_key_name() { return "test-" + std::to_string(std::random_device()()); }

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  return output;
}

const std::string kBusCall =
    "gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m ";

bool secret_service_running() {
  return run(kBusCall + "org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets").find("true") !=
         std::string::npos;
}

class KeyringSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("HL_RUN"), nullptr) << "run inside tests/headless/run.sh";
    ASSERT_TRUE(secret_service_running());
    app_.use_data_protection(*protection_);
  }

  fs::path file() const { return folder_.path() / "secrets.json"; }

  TempFolder folder_;
  fakes::FakeApp app_{folder_.path()};
  std::unique_ptr<platform::DataProtection> protection_ =
      platform::make_data_protection(fresh_key_name());
};

TEST_F(KeyringSecrets, AStoredKeyComesBackAndNeverLiesInTheFile) {
  const std::string key = "sk-live-4f9a0c1b2d3e";
  ASSERT_TRUE(store_api_key(app_, "openai", key).ok());
  ASSERT_TRUE(store_api_key(app_, "empty", "").ok());

  EXPECT_EQ(load_api_key(app_, "openai").value(), key);
  EXPECT_EQ(load_api_key(app_, "empty").value(), "");
  std::string text = read_text(file());
  EXPECT_EQ(text.find(key), std::string::npos);
  EXPECT_TRUE(json::parse(text)["api_key_openai"].is_object());
}

TEST_F(KeyringSecrets, AnEntryMadeUnderAnotherMasterKeyReadsAsNone) {
  ASSERT_TRUE(store_api_key(app_, "p", "sk-mine").ok());
  auto other = platform::make_data_protection(fresh_key_name());
  ASSERT_TRUE(other->protect("gives the other key a master key").ok());

  app_.use_data_protection(*other);

  EXPECT_EQ(load_api_key(app_, "p").value(), std::nullopt);
}

TEST_F(KeyringSecrets, APlainEntryOfAnEarlierVersionIsReadThenProtected) {
  write_text(file(), R"({"api_key_p": "sk-plain-old"})");
  EXPECT_EQ(load_api_key(app_, "p").value(), "sk-plain-old");

  ASSERT_TRUE(store_api_key(app_, "p", "sk-plain-old").ok());

  EXPECT_EQ(load_api_key(app_, "p").value(), "sk-plain-old");
  EXPECT_EQ(read_text(file()).find("sk-plain-old"), std::string::npos);
}

// Stops the keyring daemon and keeps the bus from starting another; restarts it afterwards.
class StoppedKeyring : public KeyringSecrets {
 protected:
  void SetUp() override {
    KeyringSecrets::SetUp();
    ASSERT_TRUE(store_api_key(app_, "p", "sk-before").ok());
    write_text(activation_override_,
               "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n");
    run(kBusCall + "org.freedesktop.DBus.ReloadConfig");
    std::string owner =
        run(kBusCall + "org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets");
    auto at = owner.find("uint32 ");
    ASSERT_NE(at, std::string::npos) << owner;
    ASSERT_EQ(::kill(std::stoi(owner.substr(at + 7)), SIGTERM), 0);
    for (int i = 0; i < 100 && secret_service_running(); ++i) run("sleep 0.05");
    ASSERT_FALSE(secret_service_running());
  }

  void TearDown() override {
    fs::remove(activation_override_);
    run(kBusCall + "org.freedesktop.DBus.ReloadConfig");
    const char* password = std::getenv("HL_KEYRING_PASSWORD");
    run(std::string("printf '%s' '") + (password ? password : "ci-password") +
        "' | gnome-keyring-daemon --daemonize --unlock --components=secrets");
    for (int i = 0; i < 100 && !secret_service_running(); ++i) run("sleep 0.05");
    EXPECT_TRUE(secret_service_running()) << "the keyring did not come back";
  }

  fs::path activation_override_ =
      fs::path(std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "/nonexistent") /
      "dbus-1/services/org.freedesktop.secrets.service";
};

TEST_F(StoppedKeyring, StoringFailsReadablyAndLeavesTheFileAlone) {
  std::string before = read_text(file());

  auto stored = store_api_key(app_, "p", "sk-after");

  ASSERT_FALSE(stored.ok());
  EXPECT_THAT(stored.error(),
              ::testing::StartsWith("Failed to protect the API key: Secret Service unavailable: "));
  EXPECT_EQ(read_text(file()), before);
  EXPECT_EQ(load_api_key(app_, "p").value(), std::nullopt) << "no key without the keyring";
}

}  // namespace
}  // namespace larkscrib
