// The program, loaded by its driver, ended by each route while tasks log and a blocking job waits
// on the network; the main loop held busy while tasks ask it for work; windows closed under it.
// LARKSCRIB_SHUTDOWN_ROUNDS sets how often each route is taken (scripts/shutdown-stress.sh).
// The tests run in a network namespace of their own (tests/e2e/harness/private_network.sh): the
// update feed takes the updater's fixed port, and the programs reach no other run's backend.
// Waits are for log lines, bus names and windows; their limit only ends a hang.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How long a wait goes on before the test fails: far beyond any step on a loaded machine under
// the sanitizers, so that it only ever ends a hang.
constexpr auto kHangGuard = 180s;

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = kHangGuard) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Compares in large blocks: the programs are hundreds of megabytes in a sanitizer build, which
// reading a character at a time takes minutes over.
bool same_contents(const fs::path& a, const fs::path& b) {
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  if (!first || !second) return false;
  std::vector<char> block_a(1 << 20), block_b(1 << 20);
  while (first && second) {
    first.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
    second.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
    if (first.gcount() != second.gcount() ||
        !std::equal(block_a.begin(), block_a.begin() + first.gcount(), block_b.begin())) {
      return false;
    }
  }
  return first.eof() && second.eof();
}

// A new folder in the desktop's run folder, which the desktop's end removes with whatever a
// failed test left in it.
fs::path run_folder(const std::string& name) {
  static int serial = 0;
  const char* run = std::getenv("HL_RUN");
  fs::path dir = fs::path(run ? run : fs::temp_directory_path().c_str()) /
                 (name + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A folder that goes with its scope, whatever the test's outcome.
struct Scratch {
  fs::path dir;
  ~Scratch() { fs::remove_all(dir); }
};

// One launch of the driver with folders of its own: its lock, socket, log and settings. They go
// when the test passed; a failed one leaves them to the desktop's end, for a look meanwhile.
class Launch {
 public:
  explicit Launch(const std::string& scenario, const std::string& program = DRIVER) {
    dir_ = run_folder("shutdown");
    for (const char* sub : {"run", "state", "config"}) fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "run", fs::perms::owner_all);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!entry.starts_with("XDG_RUNTIME_DIR=") && !entry.starts_with("XDG_STATE_HOME=") &&
          !entry.starts_with("XDG_CONFIG_HOME=") && !entry.starts_with("APPDATA=")) {
        env.push_back(entry);
      }
    }
    // The sound server stays the desktop's, which its own runtime folder names.
    if (const char* outer = std::getenv("XDG_RUNTIME_DIR"); outer && !std::getenv("PULSE_SERVER")) {
      env.push_back("PULSE_SERVER=unix:" + std::string(outer) + "/pulse/native");
    }
    env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    env.push_back("XDG_STATE_HOME=" + (dir_ / "state").string());
    env.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
    env.push_back("LARKSCRIB_DRIVER_SCENARIO=" + scenario);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto out = (dir_ / "out.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  ~Launch() {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(dir_);
  }

  pid_t pid() const { return pid_; }
  const fs::path& dir() const { return dir_; }

  // The program's log: its one file in the log folder.
  std::string log() const {
    std::error_code ignored;
    for (const auto& file : fs::directory_iterator(dir_ / "state/LarkScrib/logs", ignored)) {
      return read_all(file.path());
    }
    return "";
  }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
  std::string output() const { return read_all(dir_ / "out.txt"); }

  // The exit code, -1 for a death by signal, none while it runs after `limit`.
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    if (exit_code_) return exit_code_;
    eventually(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
          exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          return true;
        },
        limit);
    return exit_code_;
  }

  bool running() {
    int status = 0;
    if (exit_code_ || waitpid(pid_, &status, WNOHANG) != pid_) return !exit_code_;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

class Bus {
 public:
  Bus() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~Bus() {
    if (bus_) g_object_unref(bus_);
  }
  explicit operator bool() const { return bus_ != nullptr; }

  GVariant* call(const std::string& name, const char* path, const char* interface,
                 const char* method, GVariant* args) {
    // The program answers from its main loop, which a web view's start holds for seconds on a
    // loaded machine.
    constexpr auto guard = static_cast<int>(std::chrono::milliseconds(kHangGuard).count());
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, name.c_str(), path, interface, method, args, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, guard, nullptr, &error);
    last_left_without_reply_ = false;
    if (error) {
      last_error_ = std::string(method) + ": " + error->message;
      last_left_without_reply_ = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
      g_error_free(error);
    }
    return reply;
  }

  // What the last call that failed said.
  const std::string& last_error() const { return last_error_; }

  bool has_owner(const std::string& name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name.c_str()));
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned;
  }

  // The dbusmenu id of the tray menu's item with this label, or -1.
  int menu_item(const std::string& item, const std::string& label) {
    GVariant* reply = call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return -1;
    int found = -1;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children) && found < 0; ++i) {
      GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
      gint32 id = 0;
      const char* text = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      GVariant* props = g_variant_get_child_value(child, 1);
      if (g_variant_lookup(props, "label", "&s", &text) && label == text) found = id;
      g_variant_unref(props);
      g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return found;
  }

  bool click(const std::string& item, const std::string& label) {
    int id = menu_item(item, label);
    if (id < 0) {
      last_error_ = "no item " + label + " in the menu";
      return false;
    }
    GVariant* reply = call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

  // Clicks "Quit". The program may end before its menu's reply leaves, and the bus then answers
  // NoReply: the click arrived all the same, and the caller's wait for the exit tells the rest.
  bool quit(const std::string& item) { return click(item, "Quit") || last_left_without_reply_; }

 private:
  GDBusConnection* bus_;
  std::string last_error_;
  bool last_left_without_reply_ = false;
};

std::string tray_item(pid_t pid) {
  return "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
}

// The lock file can be taken: its holder gave it up.
bool lock_free(const fs::path& lock) {
  int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

std::string last_line(const std::string& text) {
  auto end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

int rounds() {
  const char* set = std::getenv("LARKSCRIB_SHUTDOWN_ROUNDS");
  return set ? std::max(1, std::atoi(set)) : 2;
}

enum class Route { TrayQuit, Sigterm, Sigint };

const char* route_name(Route route) {
  switch (route) {
    case Route::TrayQuit:
      return "tray quit";
    case Route::Sigterm:
      return "SIGTERM";
    case Route::Sigint:
      return "SIGINT";
  }
  return "";
}

TEST(Shutdown, EveryRouteEndsTheLoadedProgramInOrderWithCodeZero) {
  ASSERT_TRUE(std::getenv("HL_SNI_LOG")) << "run inside tests/headless/run.sh with SNIWATCHER";
  Bus bus;
  ASSERT_TRUE(bus);
  for (int round = 0; round < rounds(); ++round) {
    for (Route route : {Route::TrayQuit, Route::Sigterm, Route::Sigint}) {
      SCOPED_TRACE(std::string(route_name(route)) + " round " + std::to_string(round));
      Launch program("load");
      ASSERT_GT(program.pid(), 0);
      ASSERT_TRUE(eventually([&] {
        return program.logged("driver: transfer started") && program.logged("task 4 tick 3") &&
               bus.has_owner(tray_item(program.pid()));
      })) << program.output();

      if (route == Route::TrayQuit) {
        ASSERT_TRUE(bus.quit(tray_item(program.pid()))) << bus.last_error();
      } else {
        kill(program.pid(), route == Route::Sigterm ? SIGTERM : SIGINT);
      }

      auto code = program.wait_exit(kHangGuard);
      ASSERT_TRUE(code.has_value()) << "still running\n" << program.output();
      EXPECT_EQ(*code, 0) << program.output();
      auto output = program.output();
      EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
      EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
      auto log = program.log();
      EXPECT_NE(last_line(log).find("exited with code 0"), std::string::npos) << last_line(log);
      EXPECT_EQ(log.find("a blocking job was left running"), std::string::npos);
      EXPECT_EQ(log.find("driver: the transfer ended"), std::string::npos);
      // The shutdown stopped the request, which would have held the pool until its time-out
      // (30 s) had the shutdown waited for it; the pool is joined before the last line.
      EXPECT_NE(log.find("driver: transfer returned"), std::string::npos) << log;
      EXPECT_EQ(log.find("driver: transfer returned: Backend request timed out"), std::string::npos)
          << log;
      EXPECT_FALSE(fs::exists(program.dir() / "run/larkscrib.sock"));
      EXPECT_TRUE(lock_free(program.dir() / "run/larkscrib.lock"));
    }
  }
}

// Position of the line holding `text` in the log, or npos.
std::size_t at(const std::string& log, const std::string& text) { return log.find(text); }

// Quit while recording: the capture, a blocking job that only its stop flag ends, is stopped
// once the tasks are aborted and before the runtime waits for its jobs, so the program ends at
// once, its microphone stream closed and its recording file gone.
TEST(Shutdown, EveryRouteEndsARecordingProgramAtOnceWithoutItsFile) {
  ASSERT_TRUE(std::getenv("HL_SNI_LOG")) << "run inside tests/headless/run.sh with SNIWATCHER";
  Bus bus;
  ASSERT_TRUE(bus);
  std::vector<double> seconds;
  for (int round = 0; round < rounds(); ++round) {
    for (Route route : {Route::TrayQuit, Route::Sigterm, Route::Sigint}) {
      SCOPED_TRACE(std::string(route_name(route)) + " round " + std::to_string(round));
      Launch program("recording");
      ASSERT_GT(program.pid(), 0);
      ASSERT_TRUE(eventually([&] {
        return program.logged("driver: recording for 2 s") &&
               bus.has_owner(tray_item(program.pid()));
      })) << program.log()
          << program.output();
      ASSERT_TRUE(program.logged("stream playing")) << program.log();

      const auto asked = std::chrono::steady_clock::now();
      if (route == Route::TrayQuit) {
        ASSERT_TRUE(bus.quit(tray_item(program.pid())));
      } else {
        kill(program.pid(), route == Route::Sigterm ? SIGTERM : SIGINT);
      }
      auto code = program.wait_exit(20s);
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
      ASSERT_TRUE(code.has_value()) << "still running\n" << program.output();
      EXPECT_EQ(*code, 0) << program.output();
      auto output = program.output();
      EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
      EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;

      // In this order: the shutdown began, the capture was told to stop, its loop ended and its
      // stream was dropped, and only then did the process end.
      const auto log = program.log();
      const auto shutting = at(log, "shutting down");
      const auto stopped = log.find("shutdown: stopping the capture", shutting);
      const auto dropped = log.find("recording loop done, dropping stream", shutting);
      const auto exited = log.find("exited with code 0", shutting);
      ASSERT_NE(shutting, std::string::npos) << log;
      EXPECT_LT(stopped, dropped) << log;
      EXPECT_LT(dropped, exited) << log;
      EXPECT_NE(last_line(log).find("exited with code 0"), std::string::npos) << last_line(log);
      EXPECT_EQ(log.find("left running"), std::string::npos) << log;
      EXPECT_EQ(log.find("a blocking job is still running"), std::string::npos) << log;
      EXPECT_EQ(log.find("audio captured"), std::string::npos) << "the aborted task went on";
      EXPECT_FALSE(fs::exists(program.dir() / "run/larkscrib-recording.wav"));
    }
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("quit while recording: median %.2f s, slowest %.2f s over %zu exits\n",
              seconds[seconds.size() / 2], seconds.back(), seconds.size());
}

TEST(Shutdown, TasksGoOnWhileTheMainLoopIsBusyAndTheirRequestsCompleteAfterIt) {
  ASSERT_TRUE(std::getenv("HL_SNI_LOG")) << "run inside tests/headless/run.sh with SNIWATCHER";
  Launch program("busy");
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(eventually([&] {
    return program.logged("driver: indicator shown") && program.logged("driver: hotkey released");
  })) << program.output();
  auto log = program.log();
  const auto released = at(log, "driver: main loop released");
  ASSERT_NE(released, std::string::npos) << log;
  EXPECT_EQ(at(log, "driver: the tasks stood still"), std::string::npos) << log;
  // Nothing of the runtime waited for the main loop...
  EXPECT_LT(at(log, "driver: timer fired"), released) << log;
  EXPECT_LT(at(log, "driver: tray published"), released) << log;
  // ...and what it asked of the main loop was done once the loop was free.
  EXPECT_GT(at(log, "driver: hotkey registered: ok"), released) << log;
  EXPECT_GT(at(log, "driver: hotkey released"), released) << log;
  EXPECT_GT(at(log, "driver: indicator shown: true"), released) << log;
  kill(program.pid(), SIGTERM);
  EXPECT_EQ(program.wait_exit(kHangGuard), 0) << program.output();
}

// Asks the window to close, as a window manager does for the user.
void request_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// The mapped top-level windows of the process (xdotool's search), by their X ids.
std::vector<Window> visible_windows(pid_t pid) {
  auto command = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null";
  std::vector<Window> windows;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    unsigned long id = 0;
    while (fscanf(pipe, "%lu", &id) == 1) windows.push_back(id);
    pclose(pipe);
  }
  return windows;
}

// Whether another client can grab Ctrl+Alt+F9 (the driver registered it in the "window" scenario).
bool hotkey_taken(Display* display) {
  XSync(display, False);
  static bool refused = false;
  refused = false;
  auto previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) refused = true;
    return 0;
  });
  KeyCode key = XKeysymToKeycode(display, XStringToKeysym("F9"));
  Window root = DefaultRootWindow(display);
  XGrabKey(display, key, ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (!refused) XUngrabKey(display, key, ControlMask | Mod1Mask, root);
  XSync(display, False);
  XSetErrorHandler(previous);
  return refused;
}

TEST(Shutdown, ClosingTheOnlyWindowLeavesTheProgramWithItsTrayAndHotkey) {
  ASSERT_TRUE(std::getenv("HL_SNI_LOG")) << "run inside tests/headless/run.sh with SNIWATCHER";
  // Closed on every way out: a failed assertion returns early.
  const std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr),
                                                               XCloseDisplay);
  Display* display = connection.get();
  ASSERT_TRUE(display);
  Bus bus;
  Launch program("window");
  ASSERT_GT(program.pid(), 0);
  const auto item = tray_item(program.pid());
  ASSERT_TRUE(eventually([&] {
    return program.logged("driver: hotkey registered: ok") && bus.has_owner(item);
  })) << program.output();
  EXPECT_TRUE(hotkey_taken(display));

  // A first launch opens onboarding, its only window; later settings come from the tray menu.
  for (const char* opened_by : {"setup", "tray"}) {
    SCOPED_TRACE(opened_by);
    if (std::string(opened_by) == "tray") {
      ASSERT_TRUE(bus.click(item, "Settings")) << bus.last_error();
    }
    std::vector<Window> windows;
    ASSERT_TRUE(eventually([&] { return (windows = visible_windows(program.pid())).size() == 1; }));
    request_close(display, windows[0]);
    ASSERT_TRUE(eventually([&] { return visible_windows(program.pid()).empty(); }));
  }
  // The menu is read through the program's main loop, after the close that it handled before
  // the window went: it goes on.
  EXPECT_TRUE(bus.menu_item(item, "Quit") >= 0);
  EXPECT_TRUE(program.running()) << program.output();
  EXPECT_TRUE(bus.has_owner(item));
  EXPECT_TRUE(hotkey_taken(display));

  ASSERT_TRUE(bus.quit(item)) << bus.last_error() << "\n" << program.log();
  EXPECT_EQ(program.wait_exit(kHangGuard), 0) << program.output();
}

// The stand-in backend serving updates over https on the port that the build's updater asks,
// with the build's certificate.
class UpdateFeed {
 public:
  UpdateFeed(const fs::path& keys, const fs::path& releases) : out_(releases / "backend.txt") {
    const std::string cert = (keys / "server.pem").string(), key = (keys / "server.key").string(),
                      folder = releases.string();
    const char* argv[] = {BACKEND, "--port",    "8788",       "--cert",       cert.c_str(),
                          "--key", key.c_str(), "--releases", folder.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, BACKEND, &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~UpdateFeed() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool listening() const {
    return pid_ > 0 && eventually([&] {
             return read_all(out_).find("listening on https://") != std::string::npos;
           });
  }
  std::string output() const { return read_all(out_); }

 private:
  fs::path out_;
  pid_t pid_ = -1;
};

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The driver, installed under a prefix, installs the real program that the backend offers as
// 0.3.0; after its orderly shutdown the real program replaces it as the one instance.
TEST(Shutdown, AnInstalledUpdateRestartsIntoTheNewProgramAfterTheShutdown) {
  ASSERT_TRUE(std::getenv("HL_SNI_LOG")) << "run inside tests/headless/run.sh with SNIWATCHER";
  const fs::path keys = UPDATE_KEYS;
  if (keys.empty() || !fs::exists(keys / "minisign.key")) {
    GTEST_SKIP() << "the build trusts no local update key (scripts/test.sh configures one)";
  }
  // Three copies of the program, hundreds of megabytes in a sanitizer build: gone on every way
  // out, a failed assertion's early return included.
  const Scratch scratch{run_folder("update")};
  const fs::path& work = scratch.dir;
  const fs::path prefix = work / "prefix", stage = work / "stage", releases = work / "releases";
  // Installed as `cmake --install` lays it out: the program's own folder PREFIX/lib/larkscrib,
  // which the package's contents replace.
  const fs::path installation = prefix / "lib/larkscrib";
  for (const auto& dir : {installation, stage, releases}) fs::create_directories(dir);
  fs::copy_file(DRIVER, installation / "larkscrib");
  fs::copy_file(ENGINE, installation / "liblarkscrib_web_engine.so");
  fs::copy_file(PROGRAM, stage / "larkscrib");
  fs::copy_file(ENGINE, stage / "liblarkscrib_web_engine.so");
  const fs::path package = releases / "larkscrib-0.3.0.tar.gz";
  ASSERT_TRUE(shell("tar -C '" + stage.string() + "' -czf '" + package.string() + "' ."));
  ASSERT_TRUE(shell("minisign -S -s '" + (keys / "minisign.key").string() + "' -m '" +
                    package.string() + "' >/dev/null"));
  ASSERT_TRUE(shell("base64 -w0 '" + package.string() + ".minisig' > '" +
                    (work / "signature").string() + "'"));
  std::ofstream(releases / "releases.json")
      << R"([{"version": "0.3.0", "pub_date": "2026-12-01T00:00:00Z", "notes": "- Restart",)"
      << R"( "platforms": {"linux-x86_64": {"url": )"
      << R"("https://127.0.0.1:8788/api/v1/update/download/larkscrib-0.3.0.tar.gz", "signature": ")"
      << read_all(work / "signature") << R"("}}}])";
  UpdateFeed feed(keys, releases);
  ASSERT_TRUE(feed.listening()) << feed.output();

  Bus bus;
  const std::string installed = (installation / "larkscrib").string();
  Launch program("update", installed);
  ASSERT_GT(program.pid(), 0);
  const auto item = tray_item(program.pid());
  // The new program is up once its own start-up check (10 s after its start) has run.
  auto restarted = [&] {
    auto log = program.log();
    auto start = log.find("starting " + installed);
    return start != std::string::npos &&
           log.find("update available: v0.3.0", start) != std::string::npos && bus.has_owner(item);
  };
  ASSERT_TRUE(eventually(restarted)) << program.log() << program.output();

  const auto log = program.log();
  const auto asked = log.find("update installed, restarting...");
  const auto shut = log.find("shutting down", asked);
  const auto started = log.find("starting " + installed, asked);
  ASSERT_NE(asked, std::string::npos) << log;
  EXPECT_LT(shut, started) << "the program restarted before its shutdown\n" << log;
  EXPECT_EQ(log.find("driver: install_update answered"), std::string::npos) << log;
  EXPECT_TRUE(program.running());
  EXPECT_TRUE(same_contents("/proc/" + std::to_string(program.pid()) + "/exe", PROGRAM))
      << "the process runs the installed program";
  EXPECT_TRUE(same_contents(installed, PROGRAM));
  EXPECT_FALSE(lock_free(program.dir() / "run/larkscrib.lock")) << "it holds the instance lock";

  ASSERT_TRUE(eventually([&] { return bus.quit(item); }));
  EXPECT_EQ(program.wait_exit(kHangGuard), 0) << program.output();
  EXPECT_NE(last_line(program.log()).find("exited with code 0"), std::string::npos);
}

}  // namespace

// Runs the tests in a network namespace of their own, through private_network.sh, which says why
// and fails where there is none. Listing them needs none.
int main(int argc, char** argv) {
  const char* inside = std::getenv("LARKSCRIB_PRIVATE_NETWORK");
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::string_view(argv[i]) == "--gtest_list_tests";
  if (!listing && !(inside && std::string_view(inside) == "1")) {
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<char*> args{const_cast<char*>("bash"), const_cast<char*>(PRIVATE_NETWORK),
                            self.data()};
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    execv("/bin/bash", args.data());
    std::perror("cannot run " PRIVATE_NETWORK);
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
