/*
 * Drives transcribe_recording with small WAV files and loopback servers. A recording first has to
 * pass an energy check; a quiet one ends there with NO_SPEECH_ERROR, a loud one goes on to the
 * upload, whose text or error comes back to the caller. The tests observe this through the result,
 * the server's list of uploads and the captured log. The last one aborts a task while its request
 * is waiting for an answer.
 */
#include "transcription/transcribe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "fakes/block_on.h"
#include "fakes/log_capture.h"
#include "loopback_servers.h"
#include "test_wav.h"

namespace larkscrib {
namespace {

using fakes::block_on;
using fakes::wait_until;
using ::testing::HasSubstr;
using ::testing::Not;

// Phase timings differ from run to run; what is said, and in which order, does not.
std::string without_timings(const std::string& log) {
  // Removes whole debug lines ending in a duration, such as "debug upload in 12.5 ms", and keeps
  // "debug audio energy: RMS=0.0061". Excluding the newline stops a match from swallowing several
  // lines.
  static const std::regex timing(R"(debug [^\n]* in [0-9.]+ ms\n)");
  return std::regex_replace(log, timing, "");
}

class TranscribeRecording : public ::testing::Test {
 protected:
  TranscriptionRequest request(const std::string& base_url, std::filesystem::path wav) {
    return {.base_url = base_url,
            .wav_path = std::move(wav),
            .language = "en",
            .strict_language = false,
            .initial_prompt = "",
            .device_id = [] { return Result<std::string>(std::string("device-7-8")); },
            .timeout = TRANSCRIPTION_TIMEOUT};
  }
  std::filesystem::path wav(const std::string& name, const std::string& bytes) {
    testing::write_file(dir_ / name, bytes);
    return dir_ / name;
  }

  // Declared before runtime_, so the runtime is destroyed first and the folder is removed after
  // it.
  testing::TempDir dir_;
  Runtime runtime_;
};

TEST_F(TranscribeRecording, QuietRecordingsAreRefusedWithoutARequest) {
  testing::RecordingServer server;
  const std::string header_only = testing::wav_bytes({});
  const std::vector<std::int16_t> quiet(16000, 20);  // RMS 0.0006
  const std::filesystem::path files[] = {
      wav("header.wav", header_only),
      wav("short.wav", header_only.substr(0, 45)),
      wav("quiet.wav", testing::wav_bytes(quiet)),
      dir_ / "missing.wav",
  };
  // A file that is missing gives the same error and warning as a quiet one, not a read error.
  for (const auto& file : files) {
    // A new capture for each file, so a warning from an earlier file cannot satisfy the check.
    fakes::LogCapture log;
    const auto text =
        block_on(runtime_, transcribe_recording(runtime_, request(server.url(), file), false));
    ASSERT_TRUE(text.has_value());
    ASSERT_FALSE(text->ok()) << file;
    EXPECT_EQ(text->error(), NO_SPEECH_ERROR) << file;
    EXPECT_THAT(log.text(), HasSubstr("warning audio too quiet (RMS="));
  }
  EXPECT_TRUE(server.uploads().empty());
}

TEST_F(TranscribeRecording, OneLoudLastSampleIsEnoughToSend) {
  testing::RecordingServer server(R"({"text": " hello \n"})");
  std::vector<std::int16_t> samples(8000, 0);
  // 200 / 32768 = 0.0061. Averaged over all 8001 samples the RMS would be about 0.00007, so the
  // loudest window decides, even one holding a single sample.
  samples.push_back(200);  // a window of its own: RMS 0.0061
  fakes::LogCapture log;
  auto req = request(server.url(), wav("loud-end.wav", testing::wav_bytes(samples)));
  req.initial_prompt = "LarkScrib";
  const auto text = block_on(runtime_, transcribe_recording(runtime_, req, true));
  ASSERT_TRUE(text.has_value());
  ASSERT_TRUE(text->ok()) << text->error();
  EXPECT_EQ(**text, "hello");
  EXPECT_EQ(server.uploads().size(), 1u);
  EXPECT_EQ(without_timings(log.text()),
            fmt::format("debug settings: language=en, auto_paste=true, initial_prompt=LarkScrib\n"
                        "debug sending to backend: {}\n"
                        "debug audio energy: RMS=0.0061\n"
                        "info transcription: hello\n",
                        server.url()));
}

TEST_F(TranscribeRecording, QuietLogLineHasFourDecimals) {
  fakes::LogCapture log;
  const std::vector<std::int16_t> quiet(100, 50);  // RMS 0.00152...
  // The energy check ends this before any connection, so no server has to listen at the address.
  const auto text = block_on(
      runtime_,
      transcribe_recording(
          runtime_, request("http://127.0.0.1:9", wav("q.wav", testing::wav_bytes(quiet))), false));
  ASSERT_TRUE(text.has_value());
  EXPECT_THAT(log.text(),
              HasSubstr("warning audio too quiet (RMS=0.0015), skipping transcription\n"));
  EXPECT_THAT(log.text(), HasSubstr("initial_prompt=(none)"));
}

TEST_F(TranscribeRecording, RequestErrorsPassThroughUnchanged) {
  // Loud enough to pass the energy check; a quiet file would end in NO_SPEECH_ERROR before the
  // connection is tried.
  std::vector<std::int16_t> speech(16000, 3000);
  const auto text = block_on(
      runtime_,
      transcribe_recording(runtime_,
                           request("http://127.0.0.1:9/", wav("s.wav", testing::wav_bytes(speech))),
                           false));
  ASSERT_TRUE(text.has_value());
  ASSERT_FALSE(text->ok());
  // The address appears as given, with its trailing slash.
  EXPECT_EQ(text->error(), "Cannot connect to backend at http://127.0.0.1:9/. Is it running?");
}

// Samples still held in memory are what the energy check measures; the file is then read only
// for the upload.
TEST_F(TranscribeRecording, TheEnergyCheckMeasuresTheSamplesHeldInMemory) {
  testing::RecordingServer server;
  const auto loud = std::make_shared<const std::vector<std::int16_t>>(16000, 3000);
  const auto quiet = std::make_shared<const std::vector<std::int16_t>>(16000, 20);

  // File and memory disagree on purpose: the refusal can come only from the quiet samples.
  const auto refused = block_on(
      runtime_, transcribe_recording(
                    runtime_, request(server.url(), wav("loud.wav", testing::wav_bytes(*loud))),
                    false, quiet));
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->ok());
  EXPECT_EQ(refused->error(), NO_SPEECH_ERROR) << "the quiet samples, not the loud file";
  EXPECT_TRUE(server.uploads().empty());

  // gone.wav is never written. Had the check read the file, the error would be NO_SPEECH_ERROR, as
  // for a missing file without samples in memory.
  const auto sent = block_on(
      runtime_,
      transcribe_recording(runtime_, request(server.url(), dir_ / "gone.wav"), false, loud));
  ASSERT_TRUE(sent.has_value());
  ASSERT_FALSE(sent->ok());
  EXPECT_THAT(sent->error(), HasSubstr("Failed to read audio: "))
      << "past the check, to the upload";
}

TEST_F(TranscribeRecording, AbortingTheTaskAbortsTheRequest) {
  // A runtime of its own, on the heap, so the test can destroy it at a chosen moment.
  auto runtime = std::make_unique<Runtime>();
  testing::SilentServer server;
  auto req = request(server.url(),
                     wav("s.wav", testing::wav_bytes(std::vector<std::int16_t>(16000, 3000))));
  // An hour is far longer than the test waits, so the timeout cannot be what ends the request.
  req.timeout = std::chrono::seconds(3600);
  std::atomic<bool> after{false};
  // The closure is kept in a named variable because the coroutine reaches its captures through it;
  // a temporary would be gone when the task resumes.
  auto task = [&]() -> Task<> {
    co_await transcribe_recording(*runtime, req, false);
    after = true;
  };
  TaskHandle handle = runtime->spawn(task());
  // Aborting earlier could stop the task before it has sent anything, and the abort would never
  // meet a request in progress.
  server.wait_for_request();
  handle.abort();
  ASSERT_TRUE(wait_until([&] { return handle.finished(); }));

  // The runtime's end waits for its blocking jobs: it comes only if the request was let go.
  std::atomic<bool> ended{false};
  // Destroyed on another thread, so a runtime stuck on its blocking job does not block the test's
  // own thread.
  std::thread ender([&] {
    runtime.reset();
    ended = true;
  });
  const bool request_ended = wait_until([&] { return ended.load(); });
  // Destroying a joinable std::thread terminates the program, and joining a stuck one would wait
  // without end, so it is detached in that case.
  if (request_ended)
    ender.join();
  else
    ender.detach();
  // The aborted task must not resume past its co_await.
  EXPECT_FALSE(after);
}

}  // namespace
}  // namespace larkscrib
