/*
 * Checks how loud a recording is judged to be: the highest RMS among its windows of 8000 samples,
 * with 32768 as full scale. The fixture writes a 44-byte header and little-endian samples to one
 * file in its own folder. The two tables run their cases both through that file and through the
 * samples in memory, so the two ways in must agree. The last test ties the measure to the
 * threshold for speech.
 */
#include "transcription/energy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/temp_folder.h"

namespace larkscrib {
namespace {

namespace fs = std::filesystem;

// 44 header bytes of 0x7F: loud enough to be noticed if they were ever counted as samples.
const std::string kHeader(44, '\x7F');

std::string samples_bytes(const std::vector<std::int16_t>& samples) {
  std::string bytes;
  for (const std::int16_t s : samples) {
    // Going through the unsigned type keeps the bit pattern, so -32768 becomes 0x8000 and is
    // written as 00 80. Splitting by hand makes the order independent of the machine's own.
    const auto u = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

std::vector<std::int16_t> repeat(std::int16_t value, std::size_t count) {
  return std::vector<std::int16_t>(count, value);
}

std::vector<std::int16_t> concat(std::vector<std::int16_t> a, const std::vector<std::int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class WavPeakRms : public ::testing::Test {
 protected:
  fs::path write(const std::string& bytes) {
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // a caller reads it. Opening it also empties the file, so no case sees the one before.
    std::ofstream(path_, std::ios::binary) << bytes;
    return path_;
  }

  testing::TempFolder folder_;  // of this process alone: test runs may overlap
  // Built from folder_, which must therefore be declared first.
  fs::path path_ = folder_.path() / "recording.wav";
};

TEST_F(WavPeakRms, FilesWithoutSamplesGiveZero) {
  EXPECT_EQ(wav_peak_rms(path_.string() + ".missing"), 0.0f);
  EXPECT_EQ(wav_peak_rms(fs::temp_directory_path()), 0.0f) << "a folder cannot be read as a file";
  EXPECT_EQ(wav_peak_rms(write("")), 0.0f);
  EXPECT_EQ(wav_peak_rms(write(kHeader.substr(0, 43))), 0.0f);
  EXPECT_EQ(wav_peak_rms(write(kHeader)), 0.0f);
  EXPECT_EQ(wav_peak_rms(write(kHeader + "\x7F")), 0.0f) << "a lone trailing byte is no sample";
  EXPECT_EQ(peak_rms({}), 0.0f);
}

TEST_F(WavPeakRms, ScalesLittleEndianSamplesBy32768) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> samples;
    float rms;
  };
  // The last two cases tell RMS from its lookalikes. Equal halves of +0.5 and -0.5 have mean 0 but
  // RMS 0.5; one 0.5 among four samples gives sqrt(0.25 / 4) = 0.25. With its bytes swapped,
  // 0x0100 would read as 1 instead of 256.
  const Case cases[] = {
      {"half scale", repeat(16384, 100), 0.5f},
      {"negative full scale is exactly -1", repeat(-32768, 1), 1.0f},
      {"low byte first", repeat(0x0100, 10), 256.0f / 32768.0f},
      {"rms, not mean", concat(repeat(16384, 50), repeat(-16384, 50)), 0.5f},
      {"rms over the count", concat(repeat(16384, 1), repeat(0, 3)), 0.25f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(wav_peak_rms(write(kHeader + samples_bytes(c.samples))), c.rms) << c.what;
    EXPECT_FLOAT_EQ(peak_rms(c.samples), c.rms) << c.what << ", in memory";
  }
}

TEST_F(WavPeakRms, TakesTheLoudestWindowOf8000Samples) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> samples;
    float rms;
  };
  // A quarter of a window at 0.5 gives sqrt(0.25 / 4) = 0.25. The ten samples of 8192 also give
  // 0.25, since they are divided by 10; divided by 8000 they would give about 0.009.
  const Case cases[] = {
      {"8000 samples are one window", concat(repeat(16384, 2000), repeat(0, 6000)), 0.25f},
      {"second window louder", concat(repeat(3277, 8000), repeat(6554, 8000)), 6554 / 32768.0f},
      {"first window louder", concat(repeat(6554, 8000), repeat(3277, 8000)), 6554 / 32768.0f},
      {"a short last window counts over its own length", concat(repeat(0, 16000), repeat(8192, 10)),
       0.25f},
      {"8001 samples with one loud last sample", concat(repeat(0, 8000), repeat(32767, 1)),
       32767 / 32768.0f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(wav_peak_rms(write(kHeader + samples_bytes(c.samples))), c.rms) << c.what;
    EXPECT_FLOAT_EQ(peak_rms(c.samples), c.rms) << c.what << ", in memory";
  }
}

TEST_F(WavPeakRms, OddTrailingByteIsIgnored) {
  EXPECT_FLOAT_EQ(wav_peak_rms(write(kHeader + samples_bytes(repeat(16384, 8)) + "\x7F")), 0.5f);
}

TEST_F(WavPeakRms, OneLoudLastSampleLiftsAQuietRecordingOverTheThreshold) {
  const auto quiet = repeat(0, 8000);
  EXPECT_LT(wav_peak_rms(write(kHeader + samples_bytes(quiet))), MIN_SPEECH_RMS);
  // The last sample is a window of its own, with RMS 200 / 32768, about 0.006. Averaged with the
  // 8000 zeros it would be near 0.00007.
  EXPECT_GE(wav_peak_rms(write(kHeader + samples_bytes(concat(quiet, repeat(200, 1))))),
            MIN_SPEECH_RMS);
}

}  // namespace
}  // namespace larkscrib
