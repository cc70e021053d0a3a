// Provider keys against the real Secret Service of the headless desktop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "fakes/fake_app.h"
#include "fakes/store_files.h"
#include "fakes/temp_folder.h"
#include "integration/support/poll.h"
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

const char* keyring_password() {
  const char* password = std::getenv("HL_KEYRING_PASSWORD");
  return password ? password : "ci-password";
}

// Whether the keyring serves with the "login" collection as the one new items go to: until then
// an item stored goes to the session's collection instead.
bool login_collection_ready() {
  return secret_service_running() &&
         run("gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets -m "
             "org.freedesktop.Secret.Service.ReadAlias default")
                 .find("/org/freedesktop/secrets/collection/login'") != std::string::npos;
}

// Starts the keyring daemon, which unlocks (or first makes) the "login" collection with the
// password, and waits until that collection takes new items: the daemon takes its name on the
// bus before it has set the collection up.
void start_keyring() {
  run(std::string("printf '%s' '") + keyring_password() +
      "' | gnome-keyring-daemon --daemonize --unlock --components=secrets");
  EXPECT_TRUE(testing::poll_until(login_collection_ready)) << "the keyring did not come up";
}

// The keyring of this test program alone: a session bus and a keyring daemon of its own, with
// their own data and runtime folders. The tests stop, lock and restart it; the desktop's keyring,
// which other tests use meanwhile, is left alone. Made before the first use of the bus.
class PrivateKeyring {
 public:
  PrivateKeyring() {
    const auto data = folder_.path() / "data", runtime = folder_.path() / "runtime";
    fs::create_directories(data);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string started = run("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    const auto end = started.find('\n');
    if (end == std::string::npos) {
      ADD_FAILURE() << "the private session bus did not start";
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", started.substr(0, end).c_str(), 1);
    bus_pid_ = std::atoi(started.c_str() + end + 1);
    start_keyring();
  }
  ~PrivateKeyring() {
    const std::string owner =
        run(kBusCall + "org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets");
    if (const auto at = owner.find("uint32 "); at != std::string::npos) {
      ::kill(std::atoi(owner.c_str() + at + 7), SIGTERM);
    }
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  }

 private:
  TempFolder folder_;
  pid_t bus_pid_ = -1;
};

class KeyringSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("HL_RUN"), nullptr) << "run inside tests/headless/run.sh";
    static PrivateKeyring keyring;  // for the whole program, ended at its exit
    ASSERT_TRUE(secret_service_running());
    app_.use_data_protection(*protection_);
  }

  fs::path file() const { return folder_.path() / "secrets.json"; }
  SecretsServices secrets() { return {app_.stores(), app_.data_protection()}; }

  TempFolder folder_;
  fakes::FakeApp app_{folder_.path()};
  const std::string key_name_ = fresh_key_name();
  std::unique_ptr<platform::DataProtection> protection_ = platform::make_data_protection(key_name_);
};

TEST_F(KeyringSecrets, AStoredKeyComesBackAndNeverLiesInTheFile) {
  const std::string key = "sk-live-4f9a0c1b2d3e";
  ASSERT_TRUE(store_api_key(secrets(), "openai", key).ok());
  ASSERT_TRUE(store_api_key(secrets(), "empty", "").ok());

  EXPECT_EQ(load_api_key(secrets(), "openai").value(), key);
  EXPECT_EQ(load_api_key(secrets(), "empty").value(), "");
  std::string text = read_text(file());
  EXPECT_EQ(text.find(key), std::string::npos);
  EXPECT_TRUE(json::parse(text)["api_key_openai"].is_object());
}

TEST_F(KeyringSecrets, AnEntryMadeUnderAnotherMasterKeyReadsAsNone) {
  ASSERT_TRUE(store_api_key(secrets(), "p", "sk-mine").ok());
  auto other = platform::make_data_protection(fresh_key_name());
  ASSERT_TRUE(other->protect("gives the other key a master key").ok());

  app_.use_data_protection(*other);

  EXPECT_EQ(load_api_key(secrets(), "p").value(), std::nullopt);
}

TEST_F(KeyringSecrets, APlainEntryOfAnEarlierVersionIsReadThenProtected) {
  write_text(file(), R"({"api_key_p": "sk-plain-old"})");
  EXPECT_EQ(load_api_key(secrets(), "p").value(), "sk-plain-old");

  ASSERT_TRUE(store_api_key(secrets(), "p", "sk-plain-old").ok());

  EXPECT_EQ(load_api_key(secrets(), "p").value(), "sk-plain-old");
  EXPECT_EQ(read_text(file()).find("sk-plain-old"), std::string::npos);
}

void stop_keyring() {
  std::string owner =
      run(kBusCall + "org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets");
  auto at = owner.find("uint32 ");
  ASSERT_NE(at, std::string::npos) << owner;
  ASSERT_EQ(::kill(std::stoi(owner.substr(at + 7)), SIGTERM), 0);
  // The bus lets the name go once the daemon's connection has closed.
  ASSERT_TRUE(testing::poll_until([] { return !secret_service_running(); }));
}

fs::path service_override(const std::string& name) {
  return fs::path(std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "/nonexistent") /
         "dbus-1/services" / (name + ".service");
}

// Makes the bus start `/bin/false` in place of the named services.
void disable_services(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    fs::create_directories(service_override(name).parent_path());
    write_text(service_override(name), "[D-BUS Service]\nName=" + name + "\nExec=/bin/false\n");
  }
  run(kBusCall + "org.freedesktop.DBus.ReloadConfig");
}

void enable_services(const std::vector<std::string>& names) {
  for (const auto& name : names) fs::remove(service_override(name));
  run(kBusCall + "org.freedesktop.DBus.ReloadConfig");
}

TEST_F(KeyringSecrets, ConcurrentFirstUsesAllShareOneMasterKey) {
  constexpr int kThreads = 20;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  std::vector<Result<void>> stored(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      stored[i] = store_api_key(secrets(), "p" + std::to_string(i), "sk-" + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();

  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(stored[i].ok()) << stored[i].error();
    EXPECT_EQ(load_api_key(secrets(), "p" + std::to_string(i)).value(), "sk-" + std::to_string(i))
        << i;
  }
}

// The "login" collection locked with its unlock prompt dismissed, while new items would go to
// the always-open "session" collection: nothing may take the locked key's place.
class LockedKeyring : public KeyringSecrets {
 protected:
  const std::vector<std::string> prompters_{"org.gnome.keyring.SystemPrompter",
                                            "org.gnome.keyring.PrivatePrompter"};
  const std::string secrets_call_ =
      "gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets -m "
      "org.freedesktop.Secret.Service.";

  void SetUp() override {
    KeyringSecrets::SetUp();
    ASSERT_TRUE(store_api_key(secrets(), "p", "sk-before").ok());
    disable_services(prompters_);
    // The alias first: the daemon, asked to move it while a collection is locked, leaves the
    // locked collection's items out of its searches from then on.
    run(secrets_call_ + "SetAlias default /org/freedesktop/secrets/collection/session");
    run(secrets_call_ + "Lock \"['/org/freedesktop/secrets/collection/login']\"");
    // The scenario: the key is there, locked.
    ASSERT_TRUE(testing::poll_until([&] {
      return run(secrets_call_ +
                 "SearchItems \"{'xdg:schema': 'app.larkscrib.MasterKey', 'key': '" + key_name_ +
                 "'}\"")
                 .find("], [objectpath '/org/freedesktop/secrets/collection/login/") !=
             std::string::npos;
    })) << "the locked collection does not list the key";
  }

  void TearDown() override { unlock(); }

  // Back to the session's keyring as it was, unlocked.
  void unlock() {
    if (unlocked_) return;
    unlocked_ = true;
    run(secrets_call_ + "SetAlias default /org/freedesktop/secrets/collection/login");
    enable_services(prompters_);
    stop_keyring();
    start_keyring();
  }

  bool unlocked_ = false;
};

TEST_F(LockedKeyring, ProtectingFailsWithoutMakingANewKey) {
  auto stored = store_api_key(secrets(), "q", "sk-while-locked");

  ASSERT_FALSE(stored.ok());
  EXPECT_THAT(stored.error(), ::testing::StartsWith("Failed to protect the API key: "));
  EXPECT_THAT(stored.error(), ::testing::HasSubstr("locked"));
  EXPECT_EQ(read_text(file()).find("api_key_q"), std::string::npos);
  EXPECT_EQ(load_api_key(secrets(), "p").value(), std::nullopt) << "nothing opens while locked";

  unlock();
  secret_service_disconnect();  // this process's connection belonged to the stopped daemon
  EXPECT_EQ(load_api_key(secrets(), "p").value(), "sk-before") << "the master key was replaced";
}

// Stops the keyring daemon and keeps the bus from starting another; restarts it afterwards.
class StoppedKeyring : public KeyringSecrets {
 protected:
  void SetUp() override {
    KeyringSecrets::SetUp();
    ASSERT_TRUE(store_api_key(secrets(), "p", "sk-before").ok());
    disable_services({"org.freedesktop.secrets"});
    stop_keyring();
  }

  void TearDown() override {
    enable_services({"org.freedesktop.secrets"});
    start_keyring();
  }
};

TEST_F(StoppedKeyring, StoringFailsReadablyAndLeavesTheFileAlone) {
  std::string before = read_text(file());

  auto stored = store_api_key(secrets(), "p", "sk-after");

  ASSERT_FALSE(stored.ok());
  EXPECT_THAT(stored.error(),
              ::testing::StartsWith("Failed to protect the API key: Secret Service unavailable: "));
  EXPECT_EQ(read_text(file()), before);
  EXPECT_EQ(load_api_key(secrets(), "p").value(), std::nullopt) << "no key without the keyring";
}

}  // namespace
}  // namespace larkscrib
