// The updater and the update flows against the stand-in backend over loopback https, with a
// certificate authority, a server certificate and a minisign key pair made by the same script
// as the run command's, and packages signed by the real minisign tool.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "fakes/block_on.h"
#include "fakes/fake_app.h"
#include "fakes/log_capture.h"
#include "fakes/minisign_tool.h"
#include "fakes/temp_folder.h"
#include "integration/backend/backend_process.h"
#include "platform/update_installer.h"
#include "shell/updater_plugin.h"
#include "state/app_state.h"
#include "tray/tray.h"
#include "update/https_fetcher.h"
#include "update/update_checks.h"

namespace larkscrib {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_text;
using testing::write_text;

constexpr const char* kCheckPath =
    "/api/v1/update/check?current_version={{current_version}}&target={{target}}-{{arch}}";

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// One backend with its keys for the whole suite; each test writes its own releases.json.
class Feed {
 public:
  Feed() {
    if (!run(fmt::format("bash '{}' '{}'", MAKE_UPDATE_KEYS, keys().string())))
      throw std::runtime_error("make-update-keys.sh failed");
    fs::create_directories(releases());
    backend = std::make_unique<testing::BackendProcess>(std::vector<std::string>{
        "--cert", (keys() / "server.pem").string(), "--key", (keys() / "server.key").string(),
        "--releases", releases().string()});
  }
  fs::path keys() const { return folder.path() / "keys"; }
  fs::path releases() const { return folder.path() / "releases"; }
  std::string public_key() const { return testing::base64(read_text(keys() / "minisign.pub")); }
  std::string authority() const { return read_text(keys() / "ca.pem"); }
  std::string package_url(const std::string& file) const {
    return backend->base_url() + "/api/v1/update/download/" + file;
  }

  // Signs with the suite's key through the minisign tool, whose trusted comment names the file;
  // the .minisig file's base64.
  std::string sign(const fs::path& file) const {
    const auto signature = file.string() + ".minisig";
    if (!run(fmt::format("minisign -S -s '{}' -m '{}' -x '{}' >/dev/null 2>&1",
                         (keys() / "minisign.key").string(), file.string(), signature)))
      ADD_FAILURE() << "minisign -S failed";
    return testing::base64(read_text(signature));
  }

  void publish(const nlohmann::json& releases_json) const {
    write_text(releases() / "releases.json", releases_json.dump());
  }

  testing::TempFolder folder;
  std::unique_ptr<testing::BackendProcess> backend;
};

Feed& feed() {
  static Feed shared;  // the backend ends with the test program
  return shared;
}

// A tar.gz of an installation whose program writes its version and arguments to `marker`.
fs::path make_package(const fs::path& dir, const std::string& version, const fs::path& marker) {
  const fs::path stage = dir / ("stage-" + version);
  fs::create_directories(stage);
  write_text(stage / "larkscrib",
             fmt::format("#!/bin/sh\nprintf '{} %s\\n' \"$*\" > '{}'\n", version, marker.string()));
  fs::permissions(stage / "larkscrib", fs::perms(0755));
  write_text(stage / "liblarkscrib_web_engine.so", "engine " + version);
  const fs::path package = dir / ("larkscrib-" + version + ".tar.gz");
  EXPECT_TRUE(run(fmt::format("tar -C '{}' -czf '{}' .", stage.string(), package.string())));
  return package;
}

nlohmann::json release(const std::string& version, const nlohmann::json& platforms) {
  return {{"version", version},
          {"pub_date", "2026-12-01T00:00:00Z"},
          {"notes", "- Faster"},
          {"platforms", platforms}};
}

// The updater plug-in as run sets it up, asking `base` and trusting `authority` and the suite's
// key, for the program installed at `program`.
std::unique_ptr<update::UpdaterPlugin> updater_plugin(
    const std::string& base, std::string authority, const fs::path& program,
    std::function<void()> end_program = [] {}) {
  auto plugin = std::make_unique<update::UpdaterPlugin>(
      update::make_https_fetcher(std::move(authority)),
      platform::make_update_installer(program.string(), {program.string(), "--from-test"}));
  nlohmann::ordered_json settings;
  settings["endpoints"] = {base + kCheckPath};
  settings["pubkey"] = feed().public_key();
  plugin->configure(settings, "0.2.9", std::move(end_program));
  return plugin;
}

// An installed 0.2.9 under a temporary prefix.
class InstalledProgram : public ::testing::Test {
 protected:
  InstalledProgram() {
    fs::create_directories(program.parent_path());
    write_text(program, "#!/bin/sh\necho 0.2.9\n");
    fs::permissions(program, fs::perms(0755));
  }

  // Publishes `version` with this platform's entry: `package` served, `signature` claimed.
  void publish_linux(const fs::path& package, const std::string& signature,
                     const std::string& version = "0.3.0") {
    fs::copy_file(package, feed().releases() / package.filename(),
                  fs::copy_options::overwrite_existing);
    feed().publish(nlohmann::json::array(
        {release(version, {{"linux-x86_64",
                            {{"url", feed().package_url(package.filename().string())},
                             {"signature", signature}}}})}));
  }

  testing::TempFolder work;
  fs::path program = work.path() / "opt" / "lib" / "larkscrib" / "larkscrib";
  fs::path marker = work.path() / "started";
};

// The installed program and an app whose updater is the real one.
class UpdateOverHttps : public InstalledProgram {
 protected:
  UpdateOverHttps() {
    app.manage(std::make_shared<AppState>());
    EXPECT_TRUE(create_tray(app));
  }

  void set_up_updater(const std::string& base, std::string authority) {
    plugin = updater_plugin(base, std::move(authority), program);
    app.manage(plugin->access());
  }
  void set_up_updater() { set_up_updater(feed().backend->base_url(), feed().authority()); }

  void expect_installation_unchanged() {
    EXPECT_EQ(read_text(program), "#!/bin/sh\necho 0.2.9\n");
    EXPECT_FALSE(fs::exists(program.parent_path() / "liblarkscrib_web_engine.so"));
  }

  std::string menu_update_text() {
    const auto menu = app.fake_tray().menu(kMainTray);
    for (const auto& item : menu.value())
      if (item.id == "install_update" || item.id == "check_update") return item.text;
    return "";
  }

  fakes::FakeApp app;
  std::unique_ptr<update::UpdaterPlugin> plugin;
};

TEST_F(UpdateOverHttps, NoNewerReleaseIsNoUpdate) {
  feed().publish(nlohmann::json::array({release("0.2.9", nlohmann::json::object())}));
  set_up_updater();
  auto info = fakes::block_on(app.runtime(), check_for_update_info(app));
  ASSERT_TRUE(info && *info) << (info ? info->error() : "");
  EXPECT_EQ(nlohmann::json(**info), (nlohmann::json{{"current_version", "0.2.9"},
                                                    {"latest_version", nullptr},
                                                    {"update_available", false}}));
  fakes::LogCapture log;
  ASSERT_TRUE(fakes::block_on(app.runtime(), startup_update_check(app, std::chrono::seconds(0))));
  EXPECT_THAT(log.text(), HasSubstr("info app is up to date"));
  auto install = fakes::block_on(app.runtime(), install_update(app));
  EXPECT_EQ(install->error(), "No update available");
}

TEST_F(UpdateOverHttps, AFoundUpdateIsOfferedAnnouncedAndOpened) {
  const auto package = make_package(work.path(), "0.3.0", marker);
  publish_linux(package, feed().sign(package));
  set_up_updater();

  auto info = fakes::block_on(app.runtime(), check_for_update_info(app));
  ASSERT_TRUE(info && *info) << (info ? info->error() : "");
  EXPECT_EQ((*info)->latest_version, "0.3.0");
  EXPECT_EQ(menu_update_text(), "Update to v0.3.0");

  ASSERT_TRUE(fakes::block_on(app.runtime(), startup_update_check(app, std::chrono::seconds(0))));
  EXPECT_EQ(app.notifier().shown,
            (std::vector<fakes::FakeNotifier::Shown>{
                {"LarkScrib Update Available", "Version 0.3.0 is ready to install."}}));
  ASSERT_TRUE(fakes::block_on(app.runtime(), manual_update_check(app)));
  EXPECT_TRUE(app.windows().contains("update"));
  EXPECT_EQ(app.notifier().shown.size(), 1u) << "the manual finding opens, never notifies";
}

TEST_F(UpdateOverHttps, AManifestWithoutThisPlatformIsNoUpdateButNotInstallable) {
  feed().publish(nlohmann::json::array(
      {release("0.3.0", {{"windows-x86_64", {{"url", "https://x/y.zip"}, {"signature", "s"}}}})}));
  set_up_updater();
  {
    fakes::LogCapture log;
    ASSERT_TRUE(fakes::block_on(app.runtime(), startup_update_check(app, std::chrono::seconds(0))));
    EXPECT_EQ(log.text(), "info no update available for this platform\n");
  }
  ASSERT_TRUE(fakes::block_on(app.runtime(), manual_update_check(app)));
  EXPECT_EQ(app.notifier().shown.back().body, "You're on the latest version.");
  auto info = fakes::block_on(app.runtime(), check_for_update_info(app));
  ASSERT_TRUE(info && *info);
  EXPECT_FALSE((*info)->update_available);
  auto install = fakes::block_on(app.runtime(), install_update(app));
  EXPECT_THAT(install->error(), ::testing::StartsWith("update check failed: "));
  EXPECT_THAT(install->error(), HasSubstr("platforms"));
}

TEST_F(UpdateOverHttps, InsecureOrUntrustedEndpointsAreRefused) {
  set_up_updater(fmt::format("http://127.0.0.1:{}", feed().backend->port()), feed().authority());
  auto http = fakes::block_on(app.runtime(), check_for_update_info(app));
  EXPECT_EQ(http->error(),
            "updater init failed: The configured updater endpoint must use a secure protocol "
            "like `https`.");

  // Another authority than the one that signed the server's certificate.
  testing::TempFolder other;
  ASSERT_TRUE(run(fmt::format("bash '{}' '{}'", MAKE_UPDATE_KEYS, (other.path() / "k").string())));
  fakes::FakeApp second;
  second.manage(std::make_shared<AppState>());
  auto untrusted_plugin =
      updater_plugin(feed().backend->base_url(), read_text(other.path() / "k" / "ca.pem"), program);
  second.manage(untrusted_plugin->access());
  auto untrusted = fakes::block_on(second.runtime(), check_for_update_info(second));
  EXPECT_THAT(untrusted->error(), ::testing::StartsWith("update check failed: "));
}

TEST_F(UpdateOverHttps, PackagesThatDoNotVerifyAreRefusedAndNothingIsInstalled) {
  const auto package = make_package(work.path(), "0.3.0", marker);
  const std::string good = feed().sign(package);
  const fs::path tampered = work.path() / "larkscrib-0.3.0-tampered.tar.gz";
  std::string bytes = read_text(package);
  bytes[bytes.size() / 2] ^= 0x01;
  write_text(tampered, bytes);
  testing::MinisignKeys other_key;
  const struct {
    const char* name;
    fs::path served;
    std::string signature;
  } cases[] = {
      {"tampered byte", tampered, good},
      {"another key", package, other_key.sign(read_text(package))},
      {"truncated signature", package, good.substr(0, good.size() / 2)},
  };
  set_up_updater();
  for (const auto& c : cases) {
    publish_linux(c.served, c.signature);
    auto install = fakes::block_on(app.runtime(), install_update(app));
    ASSERT_TRUE(install);
    EXPECT_THAT(install->error(), ::testing::StartsWith("update install failed: ")) << c.name;
    expect_installation_unchanged();
  }
  EXPECT_FALSE(fs::exists(marker));
}

// The manifest is not signed: an old package, signed as what it is, offered as a newer version
// is refused with both versions named, and nothing is installed.
TEST_F(UpdateOverHttps, AnOldSignedPackageOfferedAsANewVersionIsRefused) {
  const auto old_package = make_package(work.path(), "0.1.0", marker);
  publish_linux(old_package, feed().sign(old_package), "9.9.9");
  set_up_updater();
  fakes::LogCapture log;
  auto install = fakes::block_on(app.runtime(), install_update(app));
  ASSERT_TRUE(install);
  EXPECT_THAT(install->error(), ::testing::StartsWith("update install failed: "));
  EXPECT_THAT(install->error(), HasSubstr("0.1.0"));
  EXPECT_THAT(install->error(), HasSubstr("9.9.9"));
  EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("update installed")));
  expect_installation_unchanged();
  EXPECT_FALSE(fs::exists(marker));
}

// VmHWM of this process, in bytes, after `reset` set it back to the resident size.
std::size_t peak_resident_bytes(bool reset = false) {
  if (reset) write_text("/proc/self/clear_refs", "5");
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
  ADD_FAILURE() << "no VmHWM in /proc/self/status";
  return 0;
}

// The update page's installation in a process of its own, as the program runs it, for
// APackageOfTheLargestSizeIsNeverHeldInMemory: it writes how far the process's peak grew and
// the command's answer to LARKSCRIB_PROBE_OUT. Run only by that test.
TEST(UpdateMemoryProbe, DISABLED_InstallsTheOfferedUpdate) {
  const char* out = std::getenv("LARKSCRIB_PROBE_OUT");
  ASSERT_TRUE(out) << "run by APackageOfTheLargestSizeIsNeverHeldInMemory";
  fakes::FakeApp app;
  app.manage(std::make_shared<AppState>());
  auto plugin = std::make_unique<update::UpdaterPlugin>(
      update::make_https_fetcher(read_text(std::getenv("LARKSCRIB_PROBE_AUTHORITY"))),
      platform::make_update_installer(std::getenv("LARKSCRIB_PROBE_PROGRAM"), {}));
  nlohmann::ordered_json settings;
  settings["endpoints"] = {std::string(std::getenv("LARKSCRIB_PROBE_BASE")) + kCheckPath};
  settings["pubkey"] = std::getenv("LARKSCRIB_PROBE_PUBKEY");
  plugin->configure(settings, "0.2.9", [] {});
  app.manage(plugin->access());
  const std::size_t before = peak_resident_bytes(/*reset=*/true);
  // 256 MiB through TLS, a hash and the disk in a sanitizer build: on a loaded machine that takes
  // minutes, so the hang guard is far beyond the others.
  auto install = fakes::block_on(app.runtime(), install_update(app), std::chrono::minutes(5));
  const std::size_t peak = peak_resident_bytes();
  ASSERT_TRUE(install);
  write_text(out, std::to_string(peak - before) + " " + install->error());
}

// A package as large as allowed goes to a file as it arrives: the program's memory hardly grows
// while it is downloaded and verified. One byte more is cut with a clear error.
TEST_F(UpdateOverHttps, APackageOfTheLargestSizeIsNeverHeldInMemory) {
  const fs::path package = work.path() / "larkscrib-0.3.0.tar.gz";
  write_text(package, "");
  fs::resize_file(package, update::kMaxPackageBytes);  // sparse: costs the disk nothing
  publish_linux(package, feed().sign(package));

  // Measured in a fresh process. AddressSanitizer keeps freed blocks in quarantine, which would
  // count the TLS library's short-lived buffers as held memory: the probe runs without it.
  const fs::path out = work.path() / "probe.txt";
  write_text(work.path() / "ca.pem", feed().authority());
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string command = fmt::format(
      "ASAN_OPTIONS='{}:quarantine_size_mb=0:thread_local_quarantine_size_kb=0' "
      "LARKSCRIB_PROBE_OUT='{}' LARKSCRIB_PROBE_AUTHORITY='{}' LARKSCRIB_PROBE_PROGRAM='{}' "
      "LARKSCRIB_PROBE_BASE='{}' LARKSCRIB_PROBE_PUBKEY='{}' /proc/{}/exe "
      "--gtest_also_run_disabled_tests "
      "--gtest_filter=UpdateMemoryProbe.DISABLED_InstallsTheOfferedUpdate >'{}' 2>&1",
      asan ? asan : "", out.string(), (work.path() / "ca.pem").string(), program.string(),
      feed().backend->base_url(), feed().public_key(), getpid(),
      (work.path() / "probe.log").string());
  ASSERT_TRUE(run(command)) << read_text(work.path() / "probe.log");
  const std::string probe = read_text(out);
  const std::size_t grown = std::stoul(probe.substr(0, probe.find(' ')));
  // Downloaded and verified whole, then refused by the installer: zeros read as an empty tar.
  EXPECT_THAT(probe, HasSubstr("update install failed: the package holds no program")) << probe;
  std::printf("the peak grew by %zu KiB while 256 MiB were downloaded and verified\n",
              grown / 1024);
  EXPECT_LT(grown, 32u * 1024 * 1024);
  expect_installation_unchanged();

  set_up_updater();
  fs::resize_file(package, update::kMaxPackageBytes + 1);
  publish_linux(package, "signature not looked at");
  auto too_large = fakes::block_on(app.runtime(), install_update(app));
  ASSERT_TRUE(too_large);
  EXPECT_THAT(too_large->error(), HasSubstr("larger than 268435456 bytes (256 MiB)"));
  expect_installation_unchanged();
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(program.parent_path().parent_path()))
    beside.push_back(entry.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"larkscrib"}) << "no download is left behind";
}

// Without an app of its own: the installation runs in a forked child, and this process has no
// thread then (a thread inside the allocator at the fork would leave the child's allocator
// locked for good).
class UpdateRestart : public InstalledProgram {};

TEST_F(UpdateRestart, AGoodPackageInstallsAndTheNewProgramStarts) {
  const auto package = make_package(work.path(), "0.3.0", marker);
  publish_linux(package, feed().sign(package));
  // The restart replaces the process, so the installation runs in a child of its own.
  const std::string base = feed().backend->base_url(), authority = feed().authority();
  const pid_t child = fork();
  if (child == 0) {
    // As the program does: the restart ends it, and the new program replaces it after the
    // runtime has stopped.
    fakes::FakeApp installing;
    installing.manage(std::make_shared<AppState>());
    std::promise<void> ended;
    auto child_plugin = updater_plugin(base, authority, program, [&ended] { ended.set_value(); });
    installing.manage(child_plugin->access());
    installing.runtime().spawn([](App& app) -> Task<> {
      auto outcome = co_await install_update(app);
      std::fprintf(stderr, "install_update answered: %s\n", outcome.error().c_str());
    }(installing));
    if (ended.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      _exit(4);
    installing.runtime().shutdown(std::chrono::seconds(5));
    auto restarted = child_plugin->restart_if_asked();
    std::fprintf(stderr, "restart failed: %s\n", restarted ? restarted->error().c_str() : "none");
    _exit(3);  // reached only when the program did not restart
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the restarted program ended normally";
  EXPECT_EQ(read_text(marker), "0.3.0 --from-test\n");
  EXPECT_EQ(read_text(program.parent_path() / "liblarkscrib_web_engine.so"), "engine 0.3.0");
}

}  // namespace
}  // namespace larkscrib
