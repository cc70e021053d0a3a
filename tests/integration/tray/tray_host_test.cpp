// The tray icon on a desktop where nothing shows it: no StatusNotifierItem host, no system tray.
// Each test has a session bus of its own, with or without a stand-in watcher, and the headless
// desktop's X server, which runs no system tray.

#include <fcntl.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "fakes/fake_app.h"
#include "fakes/log_capture.h"
#include "fakes/temp_folder.h"
#include "integration/support/loop_thread.h"
#include "platform/linux/linux_tray.h"
#include "state/app_state.h"
#include "tray/tray.h"

extern char** environ;

namespace larkscrib {
namespace {

using ::testing::HasSubstr;

using testing::LoopThread;

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int count(const std::string& text, const std::string& part) {
  int found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// A StatusNotifierWatcher on the test's bus whose host the test switches on.
class Watcher {
 public:
  explicit Watcher(GDBusConnection* bus) : bus_(bus) {
    static constexpr const char* kXml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~Watcher() {
    g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_node_info_unref(info_);
  }

  void host_appears() {
    host_ = true;
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered",
                                  nullptr, nullptr);
  }
  int items() const { return items_; }

 private:
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    ++static_cast<Watcher*>(data)->items_;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char*,
                               GError**, gpointer data) {
    return g_variant_new_boolean(static_cast<Watcher*>(data)->host_);
  }

  GDBusConnection* bus_;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  std::atomic<bool> host_ = false;
  std::atomic<int> items_ = 0;
};

// A session bus of the test's own: a dbus-daemon started and ended by it. (GLib's GTestDBus
// forks a watcher that ends with exit(), which hangs in LeakSanitizer's check in a forked child
// of a threaded process.)
class PrivateBus {
 public:
  PrivateBus() {
    const std::string address = "--address=unix:path=" + (folder_.path() / "bus").string();
    const char* argv[] = {"dbus-daemon", "--session",     "--nofork",
                          "--nosyslog",  address.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) !=
        0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~PrivateBus() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Once the daemon listens.
  std::string address() const {
    const auto socket = folder_.path() / "bus";
    if (pid_ <= 0 || !eventually([&] { return std::filesystem::exists(socket); })) return "";
    return "unix:path=" + socket.string();
  }

 private:
  testing::TempFolder folder_;
  pid_t pid_ = -1;
};

class TrayHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // This process's session bus from here on: GLib reads the address when the tray first asks.
    const std::string address = private_bus_.address();
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus_);
    app.manage(std::make_shared<AppState>());
    app.use_tray(*tray);
  }
  void TearDown() override {
    app.runtime().shutdown(std::chrono::seconds(5));
    main.run([&] { tray.reset(); });
    if (bus_) g_object_unref(bus_);
  }

  PrivateBus private_bus_;
  GDBusConnection* bus_ = nullptr;
  fakes::LogCapture log;
  LoopThread main;
  std::unique_ptr<platform::Tray> tray = platform::make_linux_tray(main.hand_off);
  fakes::FakeApp app;
};

// The panel is there to take the item but draws nothing: the log says so once, and says again
// when a host appears.
TEST_F(TrayHost, AWatcherWithoutAHostIsWarnedOfOnceAndAHostAppearingIsNoted) {
  Watcher watcher(bus_);
  ASSERT_TRUE(create_tray(app));
  ASSERT_TRUE(eventually([&] { return watcher.items() == 1; }));
  const std::string warning =
      "warning the tray icon cannot be shown: no StatusNotifierItem host is running";
  ASSERT_TRUE(eventually([&] { return count(log.text(), warning) == 1; })) << log.text();

  main.run([&] { watcher.host_appears(); });
  const std::string shown = "info a tray host appeared: the tray icon is shown";
  ASSERT_TRUE(eventually([&] { return count(log.text(), shown) == 1; })) << log.text();
  EXPECT_EQ(count(log.text(), warning), 1);
}

// No watcher at all: the icon falls back to the X system tray, which this desktop lacks either.
TEST_F(TrayHost, NeitherAWatcherNorASystemTrayIsWarnedOf) {
  auto created = create_tray(app);
  ASSERT_TRUE(created) << created.error();
  main.run([] {});  // the icon is made on the main loop
  EXPECT_EQ(count(log.text(),
                  "warning the tray icon cannot be shown: the desktop has neither a "
                  "StatusNotifierItem host nor a system tray"),
            1)
      << log.text();
}

}  // namespace
}  // namespace larkscrib
