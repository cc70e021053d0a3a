/*
 * Writes small recordings with write_wav and checks the raw bytes on disk: a 44-byte header, then
 * 16-bit little-endian mono samples. Each test works in the fixture's temporary folder and reads
 * the file back whole, so header fields are compared at fixed offsets without a WAV parser. The
 * later tests cover replacing a file or link, permissions and the error text.
 */
#include "audio/wav.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "fakes/temp_folder.h"

namespace larkscrib {
namespace {

namespace fs = std::filesystem;

class WriteWav : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = folder_.path(); }

  static std::vector<std::uint8_t> read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, so it shows up as a mismatch.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Little-endian; the caller ensures at + 3 is in range. The top byte is widened first because a
  // shift by 24 could overflow int.
  static std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
  }

  testing::TempFolder folder_;  // of this process alone: test runs may overlap
  fs::path dir_;
};

TEST_F(WriteWav, EmptyRecordingIsTheBareHeader) {
  const fs::path path = dir_ / "empty.wav";
  ASSERT_TRUE(write_wav(path, {}, 16000).ok());
  // With no data the RIFF size is 44 - 8 = 36. The rate 0x3e80 is 16000, and 0x7d00 is 16000 * 2 =
  // 32000 bytes per second.
  const std::vector<std::uint8_t> expected{'R', 'I', 'F',  'F',  36,  0,   0,   0,    'W', 'A', 'V',
                                           'E', 'f', 'm',  't',  ' ', 16,  0,   0,    0,   1,   0,
                                           1,   0,   0x80, 0x3e, 0,   0,   0,   0x7d, 0,   0,   2,
                                           0,   16,  0,    'd',  'a', 't', 'a', 0,    0,   0,   0};
  EXPECT_EQ(read(path), expected);
}

TEST_F(WriteWav, OneSecondAtSixteenKilohertz) {
  std::vector<std::int16_t> samples(16000);
  // The ramp wraps through the 16-bit range: i = 3 gives -39979, stored as 25557.
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(i * 7 - 40000);
  samples[0] = -32767;
  samples[1] = 32767;
  samples[2] = -2;
  const fs::path path = dir_ / "second.wav";
  ASSERT_TRUE(write_wav(path, samples, 16000).ok());

  const auto bytes = read(path);
  ASSERT_EQ(bytes.size(), 32044u);
  EXPECT_EQ(u32(bytes, 4), 32036u);
  EXPECT_EQ(u32(bytes, 24), 16000u);
  EXPECT_EQ(u32(bytes, 28), 32000u);
  EXPECT_EQ(u32(bytes, 40), 32000u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The cast restores the sign: -2 is stored as FE FF, read as 65534.
    const auto value = static_cast<std::int16_t>(bytes[44 + 2 * i] | bytes[45 + 2 * i] << 8);
    ASSERT_EQ(value, samples[i]) << "sample " << i;
  }
}

TEST_F(WriteWav, ReplacesAnExistingFile) {
  const fs::path path = dir_ / "again.wav";
  const std::vector<std::int16_t> longer(1000, 5);
  ASSERT_TRUE(write_wav(path, longer, 16000).ok());
  const std::vector<std::int16_t> shorter(3, -5);
  ASSERT_TRUE(write_wav(path, shorter, 8000).ok());
  const auto bytes = read(path);
  // 44 + 3 * 2; leftovers of the longer file would make it 2044.
  EXPECT_EQ(bytes.size(), 50u);
  EXPECT_EQ(u32(bytes, 24), 8000u);
}

TEST_F(WriteWav, TheFileIsTheOwnersAloneAndAPlantedLinkIsReplacedNotFollowed) {
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "the user's own file";
  const fs::path path = dir_ / "recording.wav";
  fs::create_symlink(victim, path);
  // With no mask, the permissions checked below come from write_wav itself. The mask is
  // process-wide, so it is restored before an assertion can return early.
  const mode_t umask = ::umask(0);

  const auto written = write_wav(path, std::vector<std::int16_t>(3, 1), 16000);
  ::umask(umask);

  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(read(path).size(), 50u);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const auto untouched = read(victim);
  EXPECT_EQ(std::string(untouched.begin(), untouched.end()), "the user's own file");
}

TEST_F(WriteWav, MissingFolderGivesTheSystemText) {
  const auto written = write_wav(dir_ / "no-such-folder" / "x.wav", {}, 16000);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "No such file or directory");
}

}  // namespace
}  // namespace larkscrib
