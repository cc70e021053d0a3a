// The real recorder while its sound server is killed in the middle of a recording: the log
// says what happened, what was captured before is kept, a recording without a server fails
// with a message at once, and recording works again once a server is back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/recorder.h"
#include "fakes/log_capture.h"
#include "fakes/temp_folder.h"
#include "integration/support/observed_audio_input.h"
#include "integration/support/poll.h"
#include "platform/linux/pulse_audio_input.h"

extern char** environ;

namespace larkscrib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A sound server of the test's own, whose only source plays a loud tone; the desktop's server,
// which other tests share, is left alone.
class PrivateSoundServer {
 public:
  explicit PrivateSoundServer(const fs::path& folder) : socket_(folder / "native") {
    ::setenv("PULSE_SERVER", ("unix:" + socket_.string()).c_str(), 1);
    start();
  }
  ~PrivateSoundServer() { kill(); }

  // Its environment and arguments are made before the fork: the child of a threaded process may
  // only make calls that take no lock.
  void start() {
    std::vector<std::string> variables;
    for (char** at = environ; *at; ++at) {
      const std::string variable = *at;
      // Off the session bus, where the desktop's server holds the sound server's name, and off
      // the display, through which it would find that bus all the same.
      if (!variable.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !variable.starts_with("DISPLAY=") &&
          !variable.starts_with("PULSE_RUNTIME_PATH=")) {
        variables.push_back(variable);
      }
    }
    variables.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    variables.push_back("PULSE_RUNTIME_PATH=" + socket_.parent_path().string());
    std::vector<std::string> arguments = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--disallow-exit",
        "--disable-shm",
        "--use-pid-file=no",
        "--log-target=stderr",
        "--log-level=error",
        "--load",
        "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string(),
        "--load",
        "module-sine-source source_name=tone frequency=440"};
    std::vector<char*> env, argv;
    for (auto& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execvpe(argv[0], argv.data(), env.data());
      ::_exit(127);
    }
    ASSERT_TRUE(testing::poll_until([&] { return ready(); }))
        << "the private sound server did not start";
  }

  // As a crash would: no goodbye to its clients.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    fs::remove(socket_);
  }

 private:
  bool ready() const {
    const std::string command = "pactl -s unix:" + socket_.string() + " info >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  fs::path socket_;
  pid_t pid_ = -1;
};

// The loudest sample of a 16-bit mono WAV file, and its length in seconds.
struct Capture {
  double seconds = 0;
  int peak = 0;
};

Capture read_capture(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  Capture capture;
  if (bytes.size() < 44) return capture;
  capture.seconds = static_cast<double>(bytes.size() - 44) / 2 / 16000;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  static_cast<unsigned char>(bytes[i + 1]) << 8);
    capture.peak = std::max(capture.peak, std::abs(static_cast<int>(sample)));
  }
  return capture;
}

class SoundServerKilled : public ::testing::Test {
 protected:
  // Records until `meanwhile`, which waits for what the capture receives, has returned; gives
  // up 20 s after the stop.
  RecordOutcome record(const std::function<void(testing::ObservedAudioInput&)>& meanwhile) {
    std::atomic<bool> stop{false};
    LevelCell level;
    testing::ObservedAudioInput input(platform::make_pulse_audio_input());
    auto recording =
        std::async(std::launch::async, [&] { return record_audio(input, config_, stop, level); });
    meanwhile(input);
    stop = true;
    if (recording.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the recording did not end after its stop";
      std::abort();  // its thread cannot be left running into the next test
    }
    return recording.get();
  }

  testing::TempFolder folder_;
  fakes::LogCapture log_;
  PrivateSoundServer server_{folder_.path()};
  RecorderConfig config_{.output_path = folder_.path() / "recording.wav",
                         .max_duration_secs = 30,
                         .silence_duration_ms = 0,
                         // The tone source hands a new stream seconds of tone at once, ahead of
                         // real time: a capture's length on its wall clock is not the length of
                         // what it recorded, which is what these tests count.
                         .min_duration_secs = 0,
                         .auto_silence = false};
};

// Two seconds of tone, more than the capture before the kill is expected to keep.
void two_seconds_of_tone(testing::ObservedAudioInput& input) {
  EXPECT_TRUE(input.wait_for_audio(2.0)) << "the tone never arrived";
}

TEST_F(SoundServerKilled, MidRecordingKeepsWhatWasCapturedAndRecordsAgainOnceItIsBack) {
  const auto outcome = record([&](testing::ObservedAudioInput& input) {
    two_seconds_of_tone(input);
    server_.kill();
    EXPECT_TRUE(input.wait_for_error()) << "the capture never heard of the loss";
  });
  ASSERT_TRUE(std::holds_alternative<Recording>(outcome)) << std::get<ApiError>(outcome).display();
  const auto kept = read_capture(config_.output_path);
  EXPECT_GT(kept.seconds, 1.5) << "the tone before the kill was lost";
  EXPECT_GT(kept.peak, 3000) << "the tone before the kill was lost";
  EXPECT_THAT(log_.text(), HasSubstr("error Audio stream error: "));

  // Fails at once, whenever the stop comes.
  const auto without = record([](testing::ObservedAudioInput&) {});
  ASSERT_TRUE(std::holds_alternative<ApiError>(without));
  EXPECT_EQ(std::get<ApiError>(without).display(), "Network error: No input audio device found");

  server_.start();
  fs::remove(config_.output_path);
  const auto again = record(two_seconds_of_tone);
  ASSERT_TRUE(std::holds_alternative<Recording>(again)) << std::get<ApiError>(again).display();
  EXPECT_GT(read_capture(config_.output_path).peak, 3000);
}

}  // namespace
}  // namespace larkscrib
