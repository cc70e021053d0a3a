/*
 * Checks the desktop entry that starts the program at login: its text, its file modes and what
 * happens when links stand in its place. Tests that write use a temporary configuration folder and
 * read the entry back from disk, while the escaping is tried on autostart_entry alone. is_enabled
 * yields a result that holds a bool, so a failed query and an answer of false are different
 * things.
 */
#include "platform/linux/xdg_autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fakes/store_files.h"
#include "fakes/temp_folder.h"

namespace larkscrib::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// Uses lstat, so a link would report its own mode and not that of its target; the mask drops the
// file type bits.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The leading newline ties the match to the start of a line, so TryExec= does not count. In
// "[Desktop Entry]\nExec=a\n" the match is at 15, the value starts at 21 and the next newline is
// at 22, which gives "a".
std::string exec_line(const std::string& entry) {
  auto at = entry.find("\nExec=");
  if (at == std::string::npos) return "";
  at += 6;
  return entry.substr(at, entry.find('\n', at) - at);
}

TEST(XdgAutostart, EnableWritesAnOwnerOnlyEntryThatDisableRemoves) {
  TempFolder home;
  const fs::path config = home.path() / "config";
  auto autostart = make_xdg_autostart(config, "/opt/LarkScrib/bin/larkscrib");
  const fs::path entry = config / "autostart" / "larkscrib.desktop";

  EXPECT_EQ(autostart->is_enabled().value(), false);
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(autostart->is_enabled().value(), true);
  EXPECT_EQ(mode_of(entry), 0600u);
  EXPECT_EQ(mode_of(config / "autostart"), 0700u);
  const std::string text = read_text(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_EQ(exec_line(text), "\"/opt/LarkScrib/bin/larkscrib\"");
  ASSERT_TRUE(autostart->enable());  // again: replaced, still one entry
  EXPECT_EQ(read_text(entry), text);

  ASSERT_TRUE(autostart->disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart->is_enabled().value(), false);
  EXPECT_TRUE(autostart->disable());  // nothing to remove
}

TEST(XdgAutostart, ProgramPathIsQuotedAndEscapedForTheExecLine) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Two escapes stack up: quoting the argument puts one backslash before a dollar sign, backquote,
  // double quote or backslash, and the string rule of desktop files then doubles every backslash.
  // So $ becomes \\$ and one backslash becomes four. A percent sign is doubled instead, as it
  // would start a field code.
  const Case cases[] = {
      {"/home/a b/larkscrib", R"("/home/a b/larkscrib")"},
      {"/opt/100%/larkscrib", R"("/opt/100%%/larkscrib")"},
      {"/opt/$HOME/`x`/larkscrib", R"("/opt/\\$HOME/\\`x\\`/larkscrib")"},
      {R"(/opt/"q"/larkscrib)", R"("/opt/\\"q\\"/larkscrib")"},
      {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
      {"/opt/gr\u00fc\u00df/larkscrib", "\"/opt/gr\u00fc\u00df/larkscrib\""},
  };
  for (const Case& c : cases) {
    auto entry = autostart_entry(c.path);
    ASSERT_TRUE(entry) << c.path;
    EXPECT_EQ(exec_line(*entry), c.exec) << c.path;
  }
  for (const char* refused : {"/opt/new\nline", "/opt/tab\there", "/opt/\xff\xfe", ""}) {
    EXPECT_FALSE(autostart_entry(refused)) << refused;
  }
}

TEST(XdgAutostart, PlantedLinksAreNeverWrittenThrough) {
  TempFolder home;
  const fs::path config = home.path() / "config";
  const fs::path victim = home.path() / "victim";
  write_text(victim, "precious");
  fs::create_directories(config / "autostart");
  fs::create_symlink(victim, config / "autostart" / "larkscrib.desktop");
  auto autostart = make_xdg_autostart(config, "/usr/bin/larkscrib");

  EXPECT_EQ(autostart->is_enabled().value(), false);  // a link is not our entry
  // Enabling has to replace the link itself: opening the path for writing would follow it and
  // overwrite victim.
  ASSERT_TRUE(autostart->enable());
  EXPECT_EQ(read_text(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(config / "autostart" / "larkscrib.desktop"));
  EXPECT_EQ(autostart->is_enabled().value(), true);

  // A linked autostart folder is refused as a whole.
  TempFolder other;
  const fs::path elsewhere = other.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(other.path() / "config");
  fs::create_symlink(elsewhere, other.path() / "config" / "autostart");
  auto linked = make_xdg_autostart(other.path() / "config", "/usr/bin/larkscrib");
  EXPECT_FALSE(linked->enable());
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(XdgAutostart, WithoutAConfigurationFolderEveryOperationFails) {
  auto autostart = make_xdg_autostart("", "/usr/bin/larkscrib");
  EXPECT_FALSE(autostart->is_enabled());
  EXPECT_FALSE(autostart->enable());
  EXPECT_FALSE(autostart->disable());
}

TEST(XdgAutostart, PlatformEntryStartsTheRunningExecutable) {
  TempFolder home;
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the string that getenv returned; saved then only tells a
  // set variable from an unset one.
  std::string previous = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  auto autostart = make_autostart();
  // Restored before the first assertion, which could leave the test early. The entry must still
  // land in home, so make_autostart has to settle the folder when it is called, not in enable.
  if (saved) {
    setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  ASSERT_TRUE(autostart->enable());
  const std::string self = fs::canonical("/proc/self/exe").string();
  EXPECT_EQ(exec_line(read_text(home.path() / "autostart" / "larkscrib.desktop")),
            "\"" + self + "\"");
}

}  // namespace
}  // namespace larkscrib::platform
