/*
 * Checks where private_runtime_dir puts its files: the session's folder if the environment names
 * one, otherwise a folder of its own in the temporary directory. An existing folder is accepted
 * only if it is a real folder, has mode 0700 and belongs to the user; the refusal tests break one
 * of these conditions and look for the matching reason.
 */
#include "platform/folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fakes/scoped_env.h"
#include "fakes/second_user.h"
#include "fakes/shared_temp_folder.h"

namespace larkscrib::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ScopedEnv;
using testing::SecondUser;
using testing::SharedTempFolder;

// lstat describes a link itself, not its target. The mask drops the file type and keeps the
// permission bits with setuid, setgid and sticky.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(PrivateRuntimeDir, IsTheSessionRuntimeFolderWhenOneIsSet) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
  EXPECT_EQ(private_runtime_dir().value(), "/run/user/4242");
}

TEST(PrivateRuntimeDir, WithoutOneMakesAFolderOfItsOwnThatOnlyTheUserCanEnter) {
  SharedTempFolder tmp;
  const mode_t previous = ::umask(0);  // the folder's mode must not depend on the umask
  // The umask is put back before the assertions, since a fatal one would leave the test early.
  auto made = private_runtime_dir();
  ::umask(previous);

  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, tmp.private_folder());
  EXPECT_EQ(mode_of(*made), 0700u);
  EXPECT_EQ(private_runtime_dir().value(), *made) << "an earlier run's folder is used again";
}

TEST(PrivateRuntimeDir, RefusesAFolderSomeoneCouldHavePlanted) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& folder, const fs::path& elsewhere);
    const char* reason;
  };
  const Case cases[] = {
      {"open to others",
       [](const fs::path& folder, const fs::path&) {
         // chmod follows because the umask could narrow the mode given at creation.
         fs::create_directory(folder);
         ::chmod(folder.c_str(), 0777);
       },
       "has mode 0777, not 0700"},
      {"a link to a private folder",
       [](const fs::path& folder, const fs::path& elsewhere) {
         // The target itself would pass with mode 0700, so the refusal can come only from the
         // link.
         fs::create_directory(elsewhere);
         ::chmod(elsewhere.c_str(), 0700);
         fs::create_directory_symlink(elsewhere, folder);
       },
       "not a folder of its own"},
      {"a file", [](const fs::path& folder, const fs::path&) { std::ofstream(folder) << "x"; },
       "not a folder of its own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedTempFolder tmp;
    c.plant(tmp.private_folder(), tmp.path() / "elsewhere");
    auto refused = private_runtime_dir();
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error(), HasSubstr("refusing the private folder"));
    EXPECT_THAT(refused.error(), HasSubstr(c.reason));
  }
}

TEST(PrivateRuntimeDir, RefusesAFolderAnotherUserMadeFirst) {
  SecondUser other;
  // Needs a second user id, which not every machine lets the test use.
  if (!other.available()) GTEST_SKIP() << SecondUser::unavailable_reason();
  SharedTempFolder tmp;
  // This folder has the wrong mode as well, so the expected text shows that the owner is reported
  // before the mode.
  ASSERT_TRUE(other.run("mkdir -m 0777 " + tmp.private_folder().string()));

  auto refused = private_runtime_dir();

  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("belongs to user id " + std::to_string(other.uid())));
}

}  // namespace
}  // namespace larkscrib::platform
