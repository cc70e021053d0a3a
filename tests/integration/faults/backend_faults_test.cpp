// The transcription request against a backend that drops the upload half way, answers
// something that is not HTTP, or trickles its answer: each ends in a message that says what
// happened, and the next request to a sound backend succeeds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../transcription/loopback_servers.h"
#include "../transcription/test_wav.h"
#include "raw_server.h"
#include "transcription/request.h"

namespace larkscrib {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::RawServer;
using ::testing::StartsWith;

void drop_mid_upload(int fd) {
  testing::read_request(fd, 64 * 1024);  // the head and the start of the form
  testing::reset_connection(fd);
}

// The reset comes once the client has read the garbage and hung up (or after a minute, a guard
// against a hang), so that it is the garbage the client answers to.
void answer_garbage(int fd) {
  testing::read_request(fd, 64 * 1024);
  const std::string garbage = "\x16\x03\x01\x02\x00\xff\xfe not http at all\r\n\r\n";
  ::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
  testing::drain_until_closed(fd, 60s);
  testing::reset_connection(fd);
}

// A server slow on purpose: one byte every 300 ms, so that the whole answer would take 17 s,
// far past the client's 2 s limit.
void trickle_the_answer(int fd) {
  testing::read_request(fd, 64 * 1024);
  for (const char c :
       std::string("HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n{\"text\": \"late\"}")) {
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
    std::this_thread::sleep_for(300ms);
  }
}

void close_before_answering(int fd) { testing::read_request(fd, 64 * 1024); }

TEST(BackendFaults, EachEndsInAMessageAndTheNextRequestWorks) {
  testing::TempDir dir;
  const auto wav = dir / "recording.wav";
  // Ten seconds of audio: 320 kB, far more than a socket buffer, so that a drop falls mid-upload.
  std::vector<std::int16_t> samples(10 * 16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i * 37);
  testing::write_file(wav, testing::wav_bytes(samples));

  // Only the trickle runs into the request's limit; for the others it is a guard against a
  // hang, which their outcome never comes near.
  struct Case {
    const char* what;
    void (*serve)(int fd);
    std::chrono::seconds limit;
    ::testing::Matcher<std::string> message;
  };
  const Case cases[] = {
      {"drops the connection mid-upload", drop_mid_upload, 60s,
       StartsWith("Backend request failed: ")},
      {"answers garbage", answer_garbage, 60s, StartsWith("Backend request failed: ")},
      {"closes without an answer", close_before_answering, 60s,
       StartsWith("Backend request failed: ")},
      {"trickles its answer", trickle_the_answer, 2s, "Backend request timed out (2s)"},
  };
  for (const auto& c : cases) {
    RawServer faulty(c.serve);
    TranscriptionRequest request{.base_url = faulty.url(),
                                 .wav_path = wav,
                                 .language = "en",
                                 .strict_language = false,
                                 .initial_prompt = "",
                                 .device_id = [] { return Result<std::string>("device-1-2"); },
                                 .timeout = c.limit};
    const auto text = request_transcription(request);
    ASSERT_FALSE(text.ok()) << c.what;
    EXPECT_THAT(text.error(), c.message) << c.what;
    std::cout << c.what << ": " << text.error() << "\n";

    testing::RecordingServer sound;
    request.base_url = sound.url();
    request.timeout = 60s;
    const auto after = request_transcription(request);
    ASSERT_TRUE(after.ok()) << c.what << ", then: " << after.error();
    EXPECT_EQ(*after, "recorded") << c.what;
  }
}

}  // namespace
}  // namespace larkscrib
