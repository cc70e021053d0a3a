/*
 * Installs packages over a small throwaway installation and checks what is on disk afterwards.
 * make_package turns a list of entries into tar.gz bytes, install_bytes passes them to an
 * installer through a temporary file, and the fixture supplies the old program, its neighbours and
 * the checks that nothing else changed. Versions 0.2.9 and 0.3.0 in the file contents tell the old
 * installation from the new one. Further tests cover the download file, the places where
 * installing is refused, and the restart, which runs in a forked child.
 */
#include "platform/update_installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "fakes/minisign_tool.h"
#include "fakes/temp_folder.h"

namespace larkscrib::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// One archive member. The data is used for files and both kinds of link, and ignored for folders,
// fifos and devices.
struct Entry {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo, Device } kind;
  std::string path;
  std::string data;  // file content or link target
  int mode = 0644;
};

// A tar.gz made in memory, entry by entry as listed, whatever they hold.
std::string make_package(const std::vector<Entry>& entries) {
  // The memory writer cannot grow its buffer, so the whole compressed archive has to fit into
  // these 8 MiB.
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
        // A tar header states the size ahead of the content, so it has to be set before the header
        // is written.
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
        // Tar has no file type for a hard link here: the entry stays a regular one and the link
        // target makes it a hard link. It gets no size, as no content follows.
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
  // Closing writes the end of the archive and flushes the compressor, so the byte count is final
  // only after it; cutting the buffer earlier would lose the tail.
  archive_write_close(writer);
  archive_write_free(writer);
  out.resize(used);
  return out;
}

// Besides the plain files, this holds modes that must not survive: 04755 has to arrive as 0755 and
// 0666 as 0644. No entry announces the doc folder, so the installer has to create it for
// notes.txt.
const std::vector<Entry> kGoodPackage = {
    {Entry::Dir, "./", "", 0755},
    {Entry::File, "./larkscrib", "#!/bin/sh\necho 0.3.0\n", 04755},
    {Entry::File, "./liblarkscrib_web_engine.so", "engine 0.3.0", 0644},
    {Entry::Symlink, "./larkscrib-current", "larkscrib"},
    {Entry::File, "doc/notes.txt", "- Faster", 0666},
};

// Writes the package's bytes into a file, as the updater downloads it, and installs from it.
Result<void> install_bytes(UpdateInstaller& installer, const std::string& package) {
  // The temporary file has no lasting name and goes away when the pointer closes it on return.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
  std::fwrite(package.data(), 1, package.size(), file.get());
  // Writing left the position at the end; the installer has to find the package from its first
  // byte.
  std::rewind(file.get());
  return installer.install(file.get());
}

// A program installed under the prefix <temp>/opt: its own folder opt/lib/larkscrib, with a
// file that the update drops, beside the prefix's other programs.
class Installation : public ::testing::Test {
 protected:
  Installation() {
    fs::create_directories(installation / "doc");
    fs::create_directories(prefix / "bin");
    write_text(program, "#!/bin/sh\necho 0.2.9\n");
    fs::permissions(program, fs::perms(0755));
    write_text(installation / "doc" / "old.txt", "only in 0.2.9");
    // The target is relative to bin, so it leads to opt/lib/larkscrib/larkscrib by path and
    // reaches whatever program is there after an update.
    fs::create_symlink("../lib/larkscrib/larkscrib", prefix / "bin" / "larkscrib");
    write_text(prefix / "lib" / "other-program.so", "not ours");
  }

  // Gives a new installer on each call, so no state carries over from one attempt to the next.
  std::unique_ptr<UpdateInstaller> installer() const {
    return make_update_installer(program.string(), {program.string()}, records);
  }

  // The old text file is missing from the good package and the engine library from the old
  // installation, so a half-done or merged update shows up as well as a complete one.
  void expect_unchanged() const {
    EXPECT_EQ(read_text(program), "#!/bin/sh\necho 0.2.9\n");
    EXPECT_TRUE(fs::exists(installation / "doc" / "old.txt"));
    EXPECT_FALSE(fs::exists(installation / "liblarkscrib_web_engine.so"));
    expect_no_leftovers();
  }

  // Nothing next to the installation but what was there, and nothing outside it.
  void expect_no_leftovers() const {
    // A staging or backup folder left beside the installation would appear in this list. It is
    // sorted because directory iteration has no set order.
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(installation.parent_path()))
      beside.push_back(entry.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"larkscrib", "other-program.so"}));
    EXPECT_EQ(read_text(prefix / "lib" / "other-program.so"), "not ours");
    EXPECT_EQ(fs::read_symlink(prefix / "bin" / "larkscrib"), "../lib/larkscrib/larkscrib");
    // An entry that climbs out with ".." could land one, two or three levels above the
    // installation's files: in lib, in the prefix or in the root.
    EXPECT_FALSE(fs::exists(root.path() / "evil"));
    EXPECT_FALSE(fs::exists(prefix / "evil"));
    EXPECT_FALSE(fs::exists(prefix / "lib" / "evil"));
  }

  // The order of these members matters: each path is built from ones declared above it, and the
  // temporary folder has to exist first.
  testing::TempFolder root;
  fs::path prefix = root.path() / "opt";
  fs::path installation = prefix / "lib" / "larkscrib";
  fs::path program = installation / "larkscrib";
  fs::path records = root.path() / "dpkg-info";  // no package manager's records
};

TEST_F(Installation, APackageReplacesTheProgramsOwnFolderAndNothingElse) {
  auto installed = install_bytes(*installer(), make_package(kGoodPackage));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_text(program), "#!/bin/sh\necho 0.3.0\n");
  EXPECT_EQ(read_text(prefix / "bin" / "larkscrib"), "#!/bin/sh\necho 0.3.0\n")
      << "the prefix's command reaches the new program";
  EXPECT_EQ(read_text(installation / "liblarkscrib_web_engine.so"), "engine 0.3.0");
  EXPECT_EQ(fs::read_symlink(installation / "larkscrib-current"), "larkscrib");
  EXPECT_FALSE(fs::exists(installation / "doc" / "old.txt"));
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755)) << "set-id bit dropped";
  EXPECT_EQ(fs::status(installation / "doc/notes.txt").permissions(), fs::perms(0644))
      << "not writable by others";
  expect_no_leftovers();
}

// The package is downloaded into a file that nobody else can open and that leaves nothing
// behind, on the installation's own file system.
TEST_F(Installation, ThePackageFileIsPrivateAndLeavesNothing) {
  auto file = installer()->create_package_file();
  ASSERT_TRUE(file) << file.error();
  ASSERT_EQ(std::fputs("package", file->get()), 1);
  struct stat info {
  }, folder{};
  ASSERT_EQ(::fstat(fileno(file->get()), &info), 0);
  // The mask removes the file type and keeps the permission and set-id bits, so 0600 means the
  // owner alone may read and write.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_nlink, 0u) << "no name that another process could open";
  ASSERT_EQ(::stat(installation.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(info.st_dev, folder.st_dev);
  expect_no_leftovers();
}

TEST_F(Installation, UnsafeOrBrokenPackagesLeaveTheInstallationAsItWas) {
  // Puts the bad entry last, behind a complete good package, so refusing it must also leave none
  // of the acceptable entries installed.
  auto with = [](Entry extra) {
    auto entries = kGoodPackage;
    entries.push_back(std::move(extra));
    return make_package(entries);
  };
  std::string good = make_package(kGoodPackage);
  // Each reason is a part of the expected error. For links the target counts from the link's own
  // folder: bin/out to ../../evil leads to lib/evil, outside the installation. The old layout does
  // hold a larkscrib, but under bin instead of at the top.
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
      {"no program", make_package({{Entry::File, "other", "x", 0755}}), "no program"},
      {"old layout", make_package({{Entry::File, "bin/larkscrib", "x", 0755}}), "no program"},
      {"not an archive", "just some bytes", "not a tar.gz"},
      {"truncated", good.substr(0, good.size() / 2), "damaged"},
      {"empty", "", "damaged"},
  };
  // All cases share one installation, so the check after each also proves that the next starts
  // from the same state.
  for (const auto& c : cases) {
    auto installed = install_bytes(*installer(), c.package);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_THAT(installed.error(), ::testing::HasSubstr(c.reason)) << c.name;
    expect_unchanged();
  }
}

// A build folder, a program straight in a prefix's bin folder (whose neighbours are other
// programs') or in a folder not named for it is never replaced.
TEST_F(Installation, OnlyAProgramInItsOwnFolderCountsAsAnInstallation) {
  // The first three folders have other names. The last is named larkscrib but lies directly under
  // usr, where the accepted installation lies under a lib folder.
  for (const char* where : {"build/larkscrib", "usr/bin/larkscrib", "usr/lib/other/larkscrib",
                            "usr/larkscrib/larkscrib"}) {
    const fs::path loose = root.path() / where;
    fs::create_directories(loose.parent_path());
    write_text(loose, "build output");
    auto from = make_update_installer(loose.string(), {}, records);
    auto refused = from->check_installation();
    ASSERT_FALSE(refused) << where;
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("not an installation")) << where;
    EXPECT_THAT(refused.error(), ::testing::HasSubstr(loose.parent_path().string())) << where;
    // Installing and creating the download file each refuse by themselves, even for a caller that
    // ignores the check's answer.
    EXPECT_FALSE(install_bytes(*from, make_package(kGoodPackage))) << where;
    EXPECT_FALSE(from->create_package_file()) << where;
    EXPECT_EQ(read_text(loose), "build output");
    std::vector<fs::path> inside;
    for (const auto& entry : fs::directory_iterator(loose.parent_path()))
      inside.push_back(entry.path());
    // The loose program is still alone in its folder: the refused attempts left no file there.
    EXPECT_EQ(inside, std::vector<fs::path>{loose}) << where;
  }
  EXPECT_TRUE(installer()->check_installation());
}

// Files that the package manager installed are its to replace: their installation is refused
// with a message that says so, whatever else the records hold.
TEST_F(Installation, APackageManagersInstallationIsRefused) {
  // In the other tests this folder does not exist, which counts as having no records.
  fs::create_directories(records);
  // Both files name the program, but one belongs to another package and the other is not a file
  // list, so neither may cause a refusal.
  write_text(records / "other.list", program.string() + "\n");
  write_text(records / "larkscrib.md5sums", program.string() + "\n");
  ASSERT_TRUE(installer()->check_installation()) << "only the program's own package counts";

  // The lists cover a plain name, a name with an architecture, and a list that names the
  // installation's folder but not the program in it; each is enough to refuse.
  for (const auto& [list, lines] : std::vector<std::pair<std::string, std::string>>{
           {"larkscrib.list", "/.\n" + installation.string() + "\n" + program.string() + "\n"},
           {"larkscrib:amd64.list", program.string() + "\n"},
           {"larkscrib.list", "/usr\n" + installation.string() + "\n"}}) {
    write_text(records / list, lines);
    auto refused = installer()->check_installation();
    ASSERT_FALSE(refused) << list;
    EXPECT_EQ(refused.error(),
              "this copy of LarkScrib was installed by the system's package manager, which "
              "updates it");
    EXPECT_FALSE(install_bytes(*installer(), make_package(kGoodPackage)));
    expect_unchanged();
    // Without this, the next list would be refused because of the one before it.
    fs::remove(records / list);
  }
}

TEST_F(Installation, RestartRunsTheInstalledProgramWithTheSameArguments) {
  const fs::path seen = root.path() / "seen";
  // The script writes each argument followed by a bar. The first word of the command line is not
  // among a shell script's arguments, so --flag and "two words" give "--flag|two words|", with the
  // space kept inside one argument.
  write_text(program, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + seen.string() + "\"\n");
  // A successful restart does not return, as the running process becomes the new program; the
  // child takes that role so that the test can go on.
  const pid_t child = fork();
  if (child == 0) {
    auto restarted =
        make_update_installer(program.string(), {"larkscrib", "--flag", "two words"})->restart();
    // Leaves without the exit handlers and buffered output that the child inherited from the test
    // process. Either code differs from the 0 that the script ends with.
    _exit(restarted ? 3 : 4);  // reached only when the program could not be started
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_text(seen), "--flag|two words|");

  // With the program gone, the restart has to come back with an error, so it can be called in the
  // test process itself.
  fs::remove(program);
  auto missing = make_update_installer(program.string(), {"larkscrib"})->restart();
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), ::testing::HasSubstr("cannot start"));
}

}  // namespace
}  // namespace larkscrib::platform
