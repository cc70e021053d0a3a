// Where the recording file lies: the user's private folder of the shared temporary folder.
#include <gtest/gtest.h>

#include <fstream>

#include "audio/recorder.h"
#include "fakes/shared_temp_folder.h"

namespace larkscrib {
namespace {

namespace fs = std::filesystem;

TEST(RecordingFile, LiesInTheUsersPrivateFolder) {
  testing::SharedTempFolder tmp;
  const auto path = recording_file_path();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, tmp.private_folder() / "larkscrib-recording.wav");
  EXPECT_EQ(fs::status(tmp.private_folder()).permissions(), fs::perms::owner_all);

  // A folder that cannot be trusted gives no path at all, and nothing to remove.
  testing::SharedTempFolder planted;
  fs::create_directory(planted.private_folder());
  fs::permissions(planted.private_folder(), fs::perms::all);
  EXPECT_FALSE(recording_file_path().ok());
  EXPECT_NO_THROW(remove_recording_file());
}

TEST(RemoveRecordingFile, DeletesWhatLiesThereWithoutFollowingALink) {
  testing::SharedTempFolder tmp;
  const fs::path path = recording_file_path().value();
  std::ofstream(path) << "RIFF";
  remove_recording_file();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_NO_THROW(remove_recording_file());

  const fs::path victim = tmp.path() / "victim.txt";
  std::ofstream(victim) << "kept";
  fs::create_symlink(victim, path);
  remove_recording_file();
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_TRUE(fs::exists(victim));
}

}  // namespace
}  // namespace larkscrib
