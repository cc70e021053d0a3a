/*
 * Switches starting at login on and off by writing or removing one desktop entry file. Enabling
 * builds the entry text from the program's path, makes sure that both folders above the file are
 * real directories of this user, and then replaces the file. The state is not cached: each query
 * looks at the file system again.
 */
#include "platform/linux/xdg_autostart.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/files.h"
#include "platform/folders.h"

namespace larkscrib::platform {
namespace fs = std::filesystem;

namespace {

// One argument of an Exec line: quoted, with the quoting rule's escapes, '%' doubled for the
// field codes, then the backslashes doubled again by the string escape rule.
std::string exec_argument(const std::string& text) {
  // The first pass quotes and the second doubles every backslash, including those the first added.
  // A $ becomes \$ and then \\$, a single backslash ends up as four, and % becomes %%.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The folder as a real directory of this user: made 0700 when missing, refused when it is a
// link or someone else's.
Result<void> own_folder(const fs::path& folder) {
  // An existing path is no error yet; the checks below decide on it. Only one level is made, so
  // the parent must exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(errno_text("create", folder));
  }
  struct stat info {};
  // lstat does not follow a link, so a link to a directory fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &info) != 0) return fail(errno_text("inspect", folder));
  if (!S_ISDIR(info.st_mode)) return fail(fmt::format("{} is not a folder", folder.string()));
  if (info.st_uid != ::getuid()) {
    return fail(fmt::format("{} belongs to another user", folder.string()));
  }
  return {};
}

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(fs::path config_home, fs::path program)
      : config_home_(std::move(config_home)), program_(std::move(program)) {}

  Result<bool> is_enabled() override {
    auto file = entry_path();
    if (!file) return fail(file.error());
    struct stat info {};
    // Only a regular file counts as enabled; its content is not read.
    if (::lstat(file->c_str(), &info) == 0) return S_ISREG(info.st_mode);
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(errno_text("inspect", *file));
  }

  Result<void> enable() override {
    auto file = entry_path();
    if (!file) return fail(file.error());
    // Built before any folder is made, so an unusable path leaves the disk untouched.
    auto text = autostart_entry(program_);
    if (!text) return fail(text.error());
    // Parent first, since own_folder makes a single level.
    for (const fs::path& folder : {config_home_, file->parent_path()}) {
      if (auto made = own_folder(folder); !made) return made;
    }
    return replace_file(*file, *text);
  }

  Result<void> disable() override {
    auto file = entry_path();
    if (!file) return fail(file.error());
    // A file or folder that is already missing counts as disabled, so repeated calls succeed.
    if (::unlink(file->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
      return fail(errno_text("remove", *file));
    }
    return {};
  }

 private:
  Result<fs::path> entry_path() const {
    if (config_home_.empty()) {
      return fail("no configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
    }
    return config_home_ / "autostart" / kAutostartFileName;
  }

  fs::path config_home_;
  fs::path program_;
};

}  // namespace

Result<std::string> autostart_entry(const fs::path& program) {
  const std::string& path = program.native();
  if (path.empty()) return fail("the program's own path cannot be resolved");
  try {
    (void)nlohmann::json(path).dump();  // refuses bytes that are not UTF-8
  } catch (const nlohmann::json::exception&) {
    return fail("the program's path is not UTF-8");
  }
  // A line break would end the Exec line and start another key. The unsigned type keeps UTF-8
  // bytes from 0x80 up from comparing as negative.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return fail("the program's path holds a control character");
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=LarkScrib\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec_argument(path));
}

std::unique_ptr<Autostart> make_xdg_autostart(fs::path config_home, fs::path program) {
  return std::make_unique<XdgAutostart>(std::move(config_home), std::move(program));
}

std::unique_ptr<Autostart> make_autostart() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  // Failures travel on as empty paths and surface later as errors of the operations that need
  // them.
  return make_xdg_autostart(config_home().value_or(fs::path()), ec ? fs::path() : program);
}

}  // namespace larkscrib::platform
