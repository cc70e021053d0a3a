/*
 * Checks the backend's WAV parser, version ordering, log escaping and file name test by running
 * tables of inputs through each. The helpers build WAV files from the inside out: little-endian
 * fields go into chunks, and the chunks go into a RIFF wrapper. A table row can thus distort one
 * part and leave the rest well formed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "releases.h"
#include "service.h"
#include "wav.h"

namespace larkscrib::backend {
namespace {

// Writes the lowest byte first, so le(0x8000, 2) gives 00 80. A count above 4 would shift a 32-bit
// value by its full width or more, which is undefined.
std::string le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// The declared size is passed apart from the body so that a row can state a length the body does
// not have. No padding is added after an odd body; the caller appends it.
std::string chunk(const std::string& id, const std::string& body, std::uint32_t size) {
  return id + le(size, 4) + body;
}

std::string fmt_body(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                     std::uint16_t bits) {
  return le(format, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * bits / 8, 4) +
         le(channels * bits / 8, 2) + le(bits, 2);
}

// The size field counts the "WAVE" tag as well as the chunks, hence the 4.
std::string riff(const std::string& chunks) {
  return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks;
}

const std::string kFmt = chunk("fmt ", fmt_body(1, 1, 16000, 16), 16);
const std::string kSamples = le(1, 2) + le(0xFFFF, 2) + le(0x8000, 2);  // 1, -1, -32768

TEST(ParseWav, WalksChunksToTheSamples) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t samples;
  };
  // The LIST body has 3 bytes and a pad byte that its size does not count, so a parser that skips
  // only 3 would miss the data chunk. In the last row 7 bytes hold three 16-bit samples and one
  // spare byte.
  const Case cases[] = {
      {"canonical", riff(kFmt + chunk("data", kSamples, 6)), 3},
      {"LIST chunk of odd size before data, padded",
       riff(kFmt + chunk("LIST", "abc", 3) + std::string(1, '\0') + chunk("data", kSamples, 6)), 3},
      {"data size left open by a streaming writer",
       riff(kFmt + chunk("data", kSamples, 0xFFFFFFFF)), 3},
      {"odd trailing byte", riff(kFmt + chunk("data", kSamples + "x", 7)), 3},
  };
  for (const auto& c : cases) {
    const auto audio = parse_wav(c.bytes);
    ASSERT_TRUE(audio.ok()) << c.what << ": " << audio.error();
    EXPECT_EQ(audio->sample_rate, 16000u);
    EXPECT_EQ(audio->channels, 1);
    ASSERT_EQ(audio->samples.size(), c.samples) << c.what;
    EXPECT_EQ(audio->samples[1], -1);
    EXPECT_EQ(audio->samples[2], -32768);
  }
}

TEST(ParseWav, RefusesWhatIsNotPcmWave) {
  const std::string cases[] = {
      "",
      "RIFF",
      "RIFX" + le(4, 4) + "WAVE",
      riff(""),
      riff(chunk("fmt ", "short", 5)),
      riff(kFmt),
      riff(chunk("data", kSamples, 6) + kFmt),
      riff(chunk("fmt ", fmt_body(3, 1, 16000, 32), 16) + chunk("data", kSamples, 6)),  // float
      riff(chunk("fmt ", fmt_body(1, 1, 16000, 16), 0x7FFFFFF0)),  // fmt claims the whole file
  };
  for (const auto& bytes : cases) EXPECT_FALSE(parse_wav(bytes).ok()) << bytes.size() << " bytes";
}

TEST(Version, OrdersByNumberThenPreRelease) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  // Compared as text, "0.2.9" would sort after "0.10.0".
  const Case cases[] = {
      {"0.2.9", "0.10.0"},           {"0.9", "0.9.1"}, {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-beta"}, {"0.2.9", "1.0"},
  };
  for (const auto& c : cases) {
    const auto lower = Version::parse(c.lower), higher = Version::parse(c.higher);
    ASSERT_TRUE(lower && higher) << c.lower << " " << c.higher;
    EXPECT_LT(*lower, *higher) << c.lower << " < " << c.higher;
    EXPECT_GT(*higher, *lower) << c.higher << " > " << c.lower;
  }
  // A missing third number counts as zero, and build metadata does not affect equality.
  EXPECT_EQ(*Version::parse("1.0"), *Version::parse("1.0.0+build.7"));
}

TEST(Version, RefusesTextThatIsNoVersion) {
  for (const char* text : {"", "v1.0", "1..0", "1.x", "1.0-", ".1", "1.", "latest"})
    EXPECT_FALSE(Version::parse(text)) << text;
}

TEST(Printable, WritesEveryByteATerminalMightActOnAsAnEscape) {
  struct Case {
    std::string text;
    const char* logged;
  };
  // The explicit length 7 keeps the NUL inside the string. The literal after \x9b is split because
  // the digits 3 and 1 would otherwise join the hex escape.
  const Case cases[] = {
      {"device-1-2", "device-1-2"},
      {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"a\r\nb\tc", "a\\x0d\\x0ab\\x09c"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\xc2\x9b"
       "31m\x7f",
       "\\xc2\\x9b31m\\x7f"},         // C1 control sequence introducer, DEL
      {"back\\x41", "back\\x5cx41"},  // a backslash cannot forge an escape
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.logged) << c.logged;
}

TEST(PlainFileName, AcceptsOnlyOneNameInsideTheFolder) {
  for (const char* name : {"larkscrib-0.10.0.tar.gz", "releases.json", ".hidden", "a..b"})
    EXPECT_TRUE(is_plain_file_name(name)) << name;
  // The length 21 keeps the embedded NUL, where a C interface would stop and see only
  // "releases.json".
  const std::string refused[] = {
      "",         ".",           "..",   "../outside.txt",
      "sub/file", "/etc/passwd", "a\\b", std::string("releases.json\0.tar.gz", 21)};
  for (const auto& name : refused) EXPECT_FALSE(is_plain_file_name(name)) << name;
}

}  // namespace
}  // namespace larkscrib::backend
