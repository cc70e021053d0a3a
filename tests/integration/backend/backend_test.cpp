#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "../transcription/test_wav.h"
#include "backend_process.h"
#include "integration/support/poll.h"
#include "service.h"
#include "transcription/request.h"

namespace larkscrib {
namespace {

using testing::BackendProcess;
using ::testing::HasSubstr;
using testing::TempDir;
using Json = nlohmann::json;

// espeak-ng speech resampled by sox to the recorder's format: 16 kHz, mono, 16 bit.
std::filesystem::path speak(const TempDir& dir, const std::string& phrase) {
  const auto raw = dir / "espeak.wav";
  const auto wav = dir / (phrase + ".wav");
  const auto command =
      fmt::format("espeak-ng -v en-us -w '{}' '{}' && sox '{}' -r 16000 -c 1 -b 16 '{}'",
                  raw.string(), phrase, raw.string(), wav.string());
  if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot synthesise: " << command;
  return wav;
}

// A socket connected to the backend on loopback that waits at most ten seconds for an answer.
int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval wait{.tv_sec = 10, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the peer closed its end of `fd` (anything it sent first is dropped); false when it has
// not within the socket's ten seconds.
bool closed_by_peer(int fd) {
  char buffer[256];
  for (;;) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
    if (got < 0) return false;
  }
}

bool send_all(int fd, std::string_view bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The status of the answer on `fd`; 0 when none comes.
int read_status(int fd) {
  std::string answer;
  char buffer[256];
  for (ssize_t got;
       answer.find("\r\n") == std::string::npos && (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(got));
  if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::atoi(answer.c_str() + 9);
}

// Sends `request` as raw bytes, leaving the connection open, and returns the status of the
// answer (0 when none comes within ten seconds).
int raw_status(int port, const std::string& request) {
  const int fd = connect_to(port);
  const int status = fd >= 0 && send_all(fd, request) ? read_status(fd) : 0;
  if (fd >= 0) close(fd);
  return status;
}

// What became of a request head sent as `start` and `count` times `piece`, then the end of the
// head: the status of the answer (0 when none came) and whether the server read all of it.
struct HeadOutcome {
  int status = 0;
  bool sent_whole = false;
};

HeadOutcome send_head(int port, std::string_view start, std::string_view piece, int count) {
  HeadOutcome outcome;
  const int fd = connect_to(port);
  if (fd < 0) return outcome;
  bool sending = send_all(fd, start);
  for (int i = 0; sending && i < count; ++i) sending = send_all(fd, piece);
  outcome.sent_whole = sending && send_all(fd, "\r\n\r\n");
  outcome.status = read_status(fd);
  close(fd);
  return outcome;
}

const char* kReleases = R"([
  {"version": "0.2.9", "pub_date": "2026-10-01", "notes": "- Added history",
   "platforms": {"linux-x86_64": {"url": "https://x/0.2.9.tar.gz", "signature": "s1"}}},
  {"version": "0.10.0", "pub_date": "2026-12-01T09:00:00Z", "notes": "- Fixed paste\n- Added tray",
   "platforms": {"linux-x86_64": {"url": "https://x/0.10.0.tar.gz", "signature": "s3"}}},
  {"version": "0.3.0", "pub_date": "2026-11-01", "notes": "- Changed icons",
   "platforms": {"linux-x86_64": {"url": "https://x/0.3.0.tar.gz", "signature": "s2"}}}
])";

// The limit of a request to the backend, which only guards against a hang: recognising speech
// takes the stand-in backend tens of seconds on a loaded machine (the program's own 30 s limit
// is no measure of it), answering anything else a moment. It holds for sending too: a sanitized
// backend at load 40 took longer than the client's default 5 s to read a 25 MiB body.
constexpr std::chrono::seconds kHangGuard{300};

httplib::Client client_of(const BackendProcess& backend) {
  httplib::Client c("127.0.0.1", backend.port());
  c.set_read_timeout(kHangGuard);
  c.set_write_timeout(kHangGuard);
  return c;
}

class Backend : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    std::filesystem::create_directory(*dir_ / "releases");
    testing::write_file(*dir_ / "releases" / "releases.json", kReleases);
    testing::write_file(*dir_ / "releases" / "larkscrib-0.10.0.tar.gz", "package bytes");
    testing::write_file(*dir_ / "outside.txt", "not for download");
    std::filesystem::create_symlink("../outside.txt", *dir_ / "releases" / "planted.tar.gz");
    backend_ = new BackendProcess({"--releases", (*dir_ / "releases").string()});
  }
  static void TearDownTestSuite() {
    delete backend_;
    delete dir_;
  }

  static TranscriptionRequest request(std::filesystem::path wav) {
    return {.base_url = backend_->base_url(),
            .wav_path = std::move(wav),
            .language = "en",
            .strict_language = false,
            .initial_prompt = "",
            .device_id = [] { return Result<std::string>(std::string("device-1-2")); },
            .timeout = kHangGuard};
  }

  static httplib::Client client() { return client_of(*backend_); }

  static inline TempDir* dir_ = nullptr;
  static inline BackendProcess* backend_ = nullptr;
};

TEST_F(Backend, RecognisesSpokenPhrases) {
  const std::string phrases[] = {"hello world", "open the settings window",
                                 "the quick brown fox jumps over the lazy dog",
                                 "testing one two three"};
  for (const auto& phrase : phrases) {
    const auto text = request_transcription(request(speak(*dir_, phrase)));
    ASSERT_TRUE(text.ok()) << phrase << ": " << text.error();
    EXPECT_FALSE(text->empty());
    std::cout << "said \"" << phrase << "\", heard \"" << *text << "\"\n";
    RecordProperty(phrase, *text);
  }
  const auto hello = request_transcription(request(speak(*dir_, "hello world")));
  EXPECT_EQ(hello.ok() ? *hello : hello.error(), "hello world");
}

TEST_F(Backend, SilenceComesBackAsNoText) {
  const auto wav = *dir_ / "silence.wav";
  testing::write_file(wav, testing::wav_bytes(std::vector<std::int16_t>(16000, 0)));
  const auto text = request_transcription(request(wav));
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "Empty transcription from backend");
}

TEST_F(Backend, RefusesBadUploadsWithJsonErrors) {
  const std::string wav = testing::wav_bytes(std::vector<std::int16_t>(1600, 300));
  const httplib::Headers device{{"X-Device-Id", "device-1-2"}};
  struct Case {
    const char* what;
    httplib::Headers headers;
    httplib::MultipartFormDataItems form;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"no device id", {}, {{"audio_file", wav, "audio.wav", "audio/wav"}}, 400, "X-Device-Id"},
      {"no file", device, {{"language", "en", "", ""}}, 400, "audio_file"},
      {"not a WAV", device, {{"audio_file", "ID3\x04junk", "audio.wav", "audio/wav"}}, 400, "WAV"},
      {"header cut short",
       device,
       {{"audio_file", wav.substr(0, 30), "a.wav", "audio/wav"}},
       400,
       "WAV"},
      {"22.05 kHz",
       device,
       {{"audio_file", testing::wav_bytes({1, 2, 3}, 22050), "a.wav", "audio/wav"}},
       400,
       "22050 Hz"},
  };
  for (const auto& c : cases) {
    auto cl = client();
    const auto res = cl.Post("/api/v1/asr/transcribe", c.headers, c.form);
    ASSERT_TRUE(res) << c.what << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_THAT(Json::parse(res->body, nullptr, false).value("error", ""), HasSubstr(c.error))
        << c.what;
  }

  auto cl = client();
  const auto not_multipart = cl.Post("/api/v1/asr/transcribe", device, wav, "audio/wav");
  ASSERT_TRUE(not_multipart);
  EXPECT_EQ(not_multipart->status, 400);

  const std::string too_big(25 * 1024 * 1024 + 1, '\0');
  const auto big = cl.Post("/api/v1/asr/transcribe", device, too_big, "application/octet-stream");
  ASSERT_TRUE(big) << httplib::to_string(big.error());
  EXPECT_EQ(big->status, 413);
  EXPECT_TRUE(Json::parse(big->body, nullptr, false).contains("error"));

  EXPECT_TRUE(backend_->alive());
  const auto after =
      cl.Post("/api/v1/asr/transcribe", device,
              httplib::MultipartFormDataItems{{"audio_file", wav, "audio.wav", "audio/wav"}});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200) << "still serving after the bad uploads";
}

TEST_F(Backend, RefusesChunkedBodiesBeforeReadingThem) {
  // A chunked body carries no length to hold against the limit; the first chunk is sent and the
  // rest never is, so an answer that waits for the body does not come in time.
  for (const char* path : {"/api/v1/asr/transcribe", "/no/such/endpoint"}) {
    const auto request = fmt::format(
        "POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Device-Id: d\r\n"
        "Content-Type: multipart/form-data; boundary=b\r\nTransfer-Encoding: chunked\r\n\r\n"
        "4\r\n--b\n\r\n",
        path);
    EXPECT_EQ(raw_status(backend_->port(), request), 411) << path;
  }
}

TEST_F(Backend, KeepsAnsweringWhileClientsSendOneByteASecond) {
  // The slow clients are connected, ahead of the quick one in the listener's queue, before it
  // asks; they go on trickling (slow on purpose, within the idle limit) until it has its answer,
  // so a server that served them first would never answer it.
  constexpr int kSlow = 8;
  std::latch connected(kSlow);
  std::atomic<bool> done = false;
  std::vector<std::thread> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back([&] {
      const int fd = connect_to(backend_->port());
      if (fd >= 0) send_all(fd, "GET /api/v1/update/check HTTP/1.1\r\nX-Slow: ");
      connected.count_down();
      if (fd < 0) return;
      // The guard ends a trickle that no answer stops: the quick client's own limit is shorter.
      for (int second = 0; second < 90 && !done; ++second) {
        send_all(fd, "a");
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      close(fd);
    });
  }
  connected.wait();
  auto cl = client();
  cl.set_read_timeout(std::chrono::seconds(60));
  const auto res = cl.Get("/api/v1/update/check?current_version=0.2.9");
  done = true;
  for (auto& t : slow) t.join();
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
}

TEST_F(Backend, UpdateFeedDoesNotWaitForQueuedTranscriptions) {
  // A minute of noise keep the decoder busy for a while each.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sample(-8000, 8000);
  std::vector<std::int16_t> noise(60 * 16000);
  for (auto& s : noise) s = static_cast<std::int16_t>(sample(random));
  const std::string wav = testing::wav_bytes(noise);

  constexpr int kUploads = 3 * backend::MAX_WAITING_TRANSCRIPTIONS;
  std::atomic<int> answered = 0, recognised = 0, busy = 0;
  std::vector<std::thread> uploads;
  for (int i = 0; i < kUploads; ++i) {
    uploads.emplace_back([&] {
      auto cl = client();
      const auto res =
          cl.Post("/api/v1/asr/transcribe", {{"X-Device-Id", "d"}},
                  httplib::MultipartFormDataItems{{"audio_file", wav, "audio.wav", "audio/wav"}});
      if (res && res->status == 200) ++recognised;
      if (res && res->status == 503) ++busy;
      ++answered;
    });
  }
  // Those beyond the waiting room are turned away at once; wait for them, not for the decoder.
  constexpr int kTurnedAway = kUploads - backend::MAX_WAITING_TRANSCRIPTIONS;
  testing::poll_until([&] { return answered >= kTurnedAway; });

  auto cl = client();
  const auto res = cl.Get("/api/v1/update/changelog?current_version=0.2.9");
  const int recognised_before_feed = recognised;
  for (auto& t : uploads) t.join();
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_LT(recognised_before_feed, backend::MAX_WAITING_TRANSCRIPTIONS)
      << "the feed answered only after the waiting transcriptions";
  EXPECT_EQ(busy, kTurnedAway);
  EXPECT_EQ(recognised, backend::MAX_WAITING_TRANSCRIPTIONS);
}

TEST_F(Backend, OffersTheNewestReleaseAboveTheCurrentVersion) {
  auto cl = client();
  const auto newer = cl.Get("/api/v1/update/check?current_version=0.2.9&target=linux-x86_64");
  ASSERT_TRUE(newer);
  ASSERT_EQ(newer->status, 200);
  const auto manifest = Json::parse(newer->body);
  EXPECT_EQ(manifest["version"], "0.10.0") << "versions compare by number, not by text";
  EXPECT_EQ(manifest["platforms"]["linux-x86_64"]["signature"], "s3");

  for (const char* current : {"0.10.0", "1.0.0"}) {
    const auto none = cl.Get(fmt::format("/api/v1/update/check?current_version={}", current));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 204) << current;
    EXPECT_TRUE(none->body.empty());
  }

  const auto bad = cl.Get("/api/v1/update/check?current_version=latest");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST_F(Backend, ChangelogListsNewerReleasesNewestFirst) {
  auto cl = client();
  const auto res = cl.Get("/api/v1/update/changelog?current_version=0.2.9");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body), Json::parse(R"({"releases": [
      {"version": "0.10.0", "pub_date": "2026-12-01T09:00:00Z", "notes": "- Fixed paste\n- Added tray"},
      {"version": "0.3.0", "pub_date": "2026-11-01", "notes": "- Changed icons"}]})"));

  const auto latest = cl.Get("/api/v1/update/changelog?current_version=0.10.0");
  ASSERT_TRUE(latest);
  EXPECT_EQ(Json::parse(latest->body), Json::parse(R"({"releases": []})"));
}

TEST_F(Backend, UpdateAnswersMayBeReadOnlyByThePageOrigin) {
  for (const char* path : {"/api/v1/update/check?current_version=0.2.9",
                           "/api/v1/update/changelog?current_version=0.2.9"}) {
    auto cl = client();
    const auto page = cl.Get(path, {{"Origin", "larkscrib://localhost"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->get_header_value("Access-Control-Allow-Origin"), "larkscrib://localhost")
        << path;
    const auto other = cl.Get(path, {{"Origin", "https://evil.example"}});
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->has_header("Access-Control-Allow-Origin")) << path;
  }
}

TEST_F(Backend, ServesPackagesFromTheReleasesFolderOnly) {
  auto cl = client();
  const auto package = cl.Get("/api/v1/update/download/larkscrib-0.10.0.tar.gz");
  ASSERT_TRUE(package);
  EXPECT_EQ(package->status, 200);
  EXPECT_EQ(package->body, "package bytes");
  for (const char* name : {"../outside.txt", "%2E%2E%2Foutside.txt", "planted.tar.gz",
                           "releases.json%00.tar.gz", "releases.json%2F", "."}) {
    const auto escape = cl.Get(fmt::format("/api/v1/update/download/{}", name));
    ASSERT_TRUE(escape) << name;
    EXPECT_EQ(escape->status, 404) << name;
    EXPECT_THAT(escape->body, ::testing::Not(HasSubstr("not for download"))) << name;
    EXPECT_THAT(escape->body, ::testing::Not(HasSubstr("0.10.0"))) << name;
  }
}

TEST(BackendUnderAbuse, AHugeRequestHeadIsRefusedBeforeItFillsTheMemory) {
  BackendProcess backend({});
  const std::size_t peak_before = backend.peak_resident_bytes();
  const std::string filler(8000, 'a');
  struct Case {
    const char* what;
    std::string start, piece;
    int status;
  };
  const Case cases[] = {
      {"50,000 headers of 8 kB",
       "GET /api/v1/update/check?current_version=1.0.0 HTTP/1.1\r\nHost: x\r\n",
       "X-Filler: " + filler + "\r\n", 431},
      {"one header of 400 MB", "GET /api/v1/update/check HTTP/1.1\r\nX-Filler: ", filler, 431},
      {"a request line of 400 MB", "GET /api/v1/update/check?current_version=1", filler, 414},
  };
  constexpr int kClients = 4;
  for (const auto& c : cases) {
    std::vector<HeadOutcome> outcomes(kClients);
    std::vector<std::thread> clients;
    for (auto& outcome : outcomes)
      clients.emplace_back([&] { outcome = send_head(backend.port(), c.start, c.piece, 50000); });
    for (auto& t : clients) t.join();
    for (const auto& outcome : outcomes) {
      EXPECT_FALSE(outcome.sent_whole) << c.what << ": the server read all of it";
      EXPECT_EQ(outcome.status, c.status) << c.what;
    }
  }
  const std::size_t peak_after = backend.peak_resident_bytes();
  RecordProperty("peak_resident_before", std::to_string(peak_before));
  RecordProperty("peak_resident_after", std::to_string(peak_after));
  EXPECT_LT(peak_after - peak_before, 64u << 20)
      << "peak resident memory grew from " << peak_before << " to " << peak_after << " bytes";

  auto cl = client_of(backend);
  const auto res = cl.Get("/api/v1/update/check?current_version=0.2.9");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 204) << "still answering";
}

TEST(BackendUnderAbuse, UploadsDroppedHalfWayGiveTheirTurnBack) {
  // A turn at the recogniser is taken before the body arrives: one left behind by each upload
  // that never finished would soon turn every later one away with 503.
  BackendProcess backend({});
  for (int i = 0; i < 3 * backend::MAX_WAITING_TRANSCRIPTIONS; ++i) {
    const int fd = connect_to(backend.port());
    ASSERT_GE(fd, 0);
    send_all(
        fd,
        "POST /api/v1/asr/transcribe HTTP/1.1\r\nHost: x\r\nX-Device-Id: d\r\n"
        "Content-Type: multipart/form-data; boundary=xyzxyz\r\nContent-Length: 100000\r\n\r\n"
        "--xyzxyz\r\nContent-Disposition: form-data; name=\"audio_file\"; filename=\"a.wav\"\r\n"
        "\r\nRIFF");
    // The server ends the exchange, and gives its turn back, before it closes its end: once the
    // close has arrived here, the drop has been dealt with.
    shutdown(fd, SHUT_WR);
    EXPECT_TRUE(closed_by_peer(fd)) << "the server never noticed upload " << i << " dropped";
    close(fd);
  }
  auto cl = client_of(backend);
  const auto wav = testing::wav_bytes(std::vector<std::int16_t>(1600, 0));
  const auto res =
      cl.Post("/api/v1/asr/transcribe", {{"X-Device-Id", "d"}},
              httplib::MultipartFormDataItems{{"audio_file", wav, "audio.wav", "audio/wav"}});
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
}

TEST(BackendUnderAbuse, WritesWhatAClientSendsToItsLogEscaped) {
  TempDir dir;
  const auto log = dir / "backend.log";
  {
    BackendProcess backend({}, log.string());
    auto cl = client_of(backend);
    const auto wav = testing::wav_bytes(std::vector<std::int16_t>(1600, 0));
    const auto res =
        cl.Post("/api/v1/asr/transcribe", {{"X-Device-Id", "d\x1b]2;owned\x07\x1b[2J\x9b"}},
                httplib::MultipartFormDataItems{{"audio_file", wav, "audio.wav", "audio/wav"}});
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }  // stopped, so the log is complete
  std::ifstream in(log, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_THAT(text, HasSubstr(R"(device=d\x1b]2;owned\x07\x1b[2J\x9b )"));
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
}

TEST(BackendOptions, ServesTlsWithTheGivenCertificateAndStopsCleanly) {
  TempDir dir;
  const auto cert = dir / "cert.pem", key = dir / "key.pem";
  const auto command = fmt::format(
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '{}' -out "
      "'{}' "
      "2>/dev/null",
      key.string(), cert.string());
  ASSERT_EQ(std::system(command.c_str()), 0);

  BackendProcess backend({"--cert", cert.string(), "--key", key.string()});
  EXPECT_THAT(backend.base_url(), ::testing::StartsWith("https://127.0.0.1:"));
  httplib::SSLClient cl("127.0.0.1", backend.port());
  cl.set_read_timeout(kHangGuard);
  cl.set_ca_cert_path(cert.string().c_str());
  cl.enable_server_certificate_verification(true);
  const auto res = cl.Get("/api/v1/update/check?current_version=0.2.9");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 204) << "no releases folder: nothing is newer";

  const int status = backend.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "SIGTERM ends it with code 0";
}

}  // namespace
}  // namespace larkscrib
