#include "platform/update_installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fakes/minisign_tool.h"
#include "fakes/temp_folder.h"

namespace larkscrib::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

struct Entry {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo, Device } kind;
  std::string path;
  std::string data;  // file content or link target
  int mode = 0644;
};

// A tar.gz made in memory, entry by entry as listed, whatever they hold.
std::string make_package(const std::vector<Entry>& entries) {
  std::string out(8 << 20, '\0');
  size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_memory(writer, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, e.data.size());
        break;
      case Entry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case Entry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case Entry::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case Entry::Device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    archive_write_header(writer, entry);
    if (e.kind == Entry::File) archive_write_data(writer, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  out.resize(used);
  return out;
}

const std::vector<Entry> kGoodPackage = {
    {Entry::Dir, "./", "", 0755},
    {Entry::Dir, "./bin", "", 0755},
    {Entry::File, "./bin/larkscrib", "#!/bin/sh\necho 0.3.0\n", 04755},
    {Entry::File, "./bin/liblarkscrib_web_engine.so", "engine 0.3.0", 0644},
    {Entry::Symlink, "./bin/larkscrib-current", "larkscrib"},
    {Entry::File, "share/doc/notes.txt", "- Faster", 0666},
};

// An installed program under <temp>/opt/larkscrib with a file that the update drops.
class Installation : public ::testing::Test {
 protected:
  Installation() {
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share");
    write_text(program, "#!/bin/sh\necho 0.2.9\n");
    fs::permissions(program, fs::perms(0755));
    write_text(prefix / "share" / "old.txt", "only in 0.2.9");
  }

  std::unique_ptr<UpdateInstaller> installer() const {
    return make_update_installer(program.string(), {program.string()});
  }

  void expect_unchanged() const {
    EXPECT_EQ(read_text(program), "#!/bin/sh\necho 0.2.9\n");
    EXPECT_TRUE(fs::exists(prefix / "share" / "old.txt"));
    EXPECT_FALSE(fs::exists(prefix / "bin" / "liblarkscrib_web_engine.so"));
    expect_no_leftovers();
  }

  // Nothing next to the installation but itself, and nothing outside it.
  void expect_no_leftovers() const {
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(prefix.parent_path()))
      beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"larkscrib"});
    EXPECT_FALSE(fs::exists(root.path() / "evil"));
    EXPECT_FALSE(fs::exists(root.path() / "opt" / "evil"));
  }

  testing::TempFolder root;
  fs::path prefix = root.path() / "opt" / "larkscrib";
  fs::path program = prefix / "bin" / "larkscrib";
};

TEST_F(Installation, APackageReplacesTheWholeInstallation) {
  auto installed = installer()->install(make_package(kGoodPackage));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_text(program), "#!/bin/sh\necho 0.3.0\n");
  EXPECT_EQ(read_text(prefix / "bin" / "liblarkscrib_web_engine.so"), "engine 0.3.0");
  EXPECT_EQ(fs::read_symlink(prefix / "bin" / "larkscrib-current"), "larkscrib");
  EXPECT_FALSE(fs::exists(prefix / "share" / "old.txt"));
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755)) << "set-id bit dropped";
  EXPECT_EQ(fs::status(prefix / "share/doc/notes.txt").permissions(), fs::perms(0644))
      << "not writable by others";
  expect_no_leftovers();
}

TEST_F(Installation, UnsafeOrBrokenPackagesLeaveTheInstallationAsItWas) {
  auto with = [](Entry extra) {
    auto entries = kGoodPackage;
    entries.push_back(std::move(extra));
    return make_package(entries);
  };
  std::string good = make_package(kGoodPackage);
  const struct {
    const char* name;
    std::string package;
    const char* reason;
  } cases[] = {
      {"absolute path", with({Entry::File, "/tmp/evil", "x"}), "unsafe path"},
      {"parent folder", with({Entry::File, "../evil", "x"}), "unsafe path"},
      {"parent inside", with({Entry::File, "bin/../../evil", "x"}), "unsafe path"},
      {"link out", with({Entry::Symlink, "bin/out", "../../evil"}), "points outside"},
      {"absolute link", with({Entry::Symlink, "bin/passwd", "/etc/passwd"}), "points outside"},
      {"hard link", with({Entry::Hardlink, "bin/hard", "/etc/passwd"}), "hard link"},
      {"fifo", with({Entry::Fifo, "bin/pipe", ""}), "special file"},
      {"device", with({Entry::Device, "bin/null", ""}), "special file"},
      {"no program", make_package({{Entry::File, "bin/other", "x", 0755}}), "no program"},
      {"not an archive", "just some bytes", "not a tar.gz"},
      {"truncated", good.substr(0, good.size() / 2), "damaged"},
      {"empty", "", "damaged"},
  };
  for (const auto& c : cases) {
    auto installed = installer()->install(c.package);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_THAT(installed.error(), ::testing::HasSubstr(c.reason)) << c.name;
    expect_unchanged();
  }
}

TEST_F(Installation, OnlyAProgramInABinFolderCountsAsAnInstallation) {
  const fs::path loose = root.path() / "build" / "larkscrib";
  fs::create_directories(loose.parent_path());
  write_text(loose, "build output");
  auto refused = make_update_installer(loose.string(), {})->install(make_package(kGoodPackage));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), ::testing::HasSubstr("not an installation"));
  EXPECT_EQ(read_text(loose), "build output");
  EXPECT_FALSE(fs::exists(root.path() / "bin"));
}

TEST_F(Installation, RestartRunsTheInstalledProgramWithTheSameArguments) {
  const fs::path seen = root.path() / "seen";
  write_text(program, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + seen.string() + "\"\n");
  const pid_t child = fork();
  if (child == 0) {
    auto restarted =
        make_update_installer(program.string(), {"larkscrib", "--flag", "two words"})->restart();
    _exit(restarted ? 3 : 4);  // reached only when the program could not be started
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_text(seen), "--flag|two words|");

  fs::remove(program);
  auto missing = make_update_installer(program.string(), {"larkscrib"})->restart();
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), ::testing::HasSubstr("cannot start"));
}

}  // namespace
}  // namespace larkscrib::platform
