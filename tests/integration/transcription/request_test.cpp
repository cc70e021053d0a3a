#include "transcription/request.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "loopback_servers.h"
#include "test_wav.h"

namespace larkscrib {
namespace {

using testing::LoopbackServer;
using testing::Part;
using testing::RecordingServer;
using testing::SilentServer;

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Gives each test a fresh folder, recording and call counter, since GoogleTest builds a new
// fixture object per test.
class RequestTranscription : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_file(wav_, wav_bytes_); }

  // The request that tests start from: valid throughout, with strict_language off and no prompt.
  // The device id callback captures this fixture, so the request must not outlive the test.
  TranscriptionRequest request(std::string base_url) {
    return {.base_url = std::move(base_url),
            .wav_path = wav_,
            .language = "en",
            .strict_language = false,
            .initial_prompt = "",
            .device_id = [this]() -> Result<std::string> {
              // Counts the calls, so that a test can tell whether the id was asked for at all.
              ++device_id_calls_;
              return std::string("device-1700000000000000000-4242");
            },
            .timeout = TRANSCRIPTION_TIMEOUT};
  }

  // Must stay above wav_, whose initializer uses it: members are initialized in the order they are
  // declared.
  testing::TempDir dir_;
  std::filesystem::path wav_ = dir_ / "recording.wav";
  // The samples include both ends of the 16-bit range. The upload test compares these bytes with
  // what the server received.
  std::string wav_bytes_ = testing::wav_bytes({0, 1200, -1200, 32767, -32768, 7});
  int device_id_calls_ = 0;
};

// The language part is sent even when it is empty, whereas strict_language appears only when true
// and initial_prompt only when there is a prompt.
TEST_F(RequestTranscription, SendsTheFormPartsInOrderAndOnlyWhenSet) {
  struct Case {
    std::string language;
    bool strict;
    std::string prompt;
    std::vector<Part> text_parts;
  };
  // The last prompt holds a line break followed by dashes, as a multipart delimiter would. It must
  // arrive as plain content, neither ending its part early nor being altered.
  const Case cases[] = {
      {"", false, "", {{"language", "", "", ""}}},
      {"de", true, "", {{"language", "", "", "de"}, {"strict_language", "", "", "true"}}},
      {"en",
       false,
       "Kubernetes, gRPC",
       {{"language", "", "", "en"}, {"initial_prompt", "", "", "Kubernetes, gRPC"}}},
      {"fr",
       true,
       "ça va\r\n--boundary?",
       {{"language", "", "", "fr"},
        {"strict_language", "", "", "true"},
        {"initial_prompt", "", "", "ça va\r\n--boundary?"}}},
  };
  for (const auto& c : cases) {
    // A new server per case, so that the count of one upload below speaks for this case alone.
    RecordingServer server;
    auto req = request(server.url());
    req.language = c.language;
    req.strict_language = c.strict;
    req.initial_prompt = c.prompt;

    const auto text = request_transcription(req);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, "recorded");

    // Complete by now: the server records an upload before it sets the reply that the request has
    // just returned with.
    const auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 1u) << "no retry, no second request";
    const auto& up = uploads[0];
    EXPECT_EQ(up.method, "POST");
    EXPECT_EQ(up.path, "/api/v1/asr/transcribe");
    EXPECT_EQ(up.device_id, "device-1700000000000000000-4242");
    EXPECT_THAT(up.content_type, StartsWith("multipart/form-data; boundary="));
    // The audio comes first, then the text parts. Comparing whole vectors checks their order and
    // that nothing extra was sent, as well as their contents.
    std::vector<Part> expected{{"audio_file", "audio.wav", "audio/wav", wav_bytes_}};
    expected.insert(expected.end(), c.text_parts.begin(), c.text_parts.end());
    EXPECT_EQ(up.parts, expected) << "language=" << c.language << " strict=" << c.strict;
  }
}

// One server takes all three uploads. A base ending in "///" must give the same path as one
// without a slash, with no empty segments before "/api".
TEST_F(RequestTranscription, DropsEveryTrailingSlashOfTheBase) {
  RecordingServer server;
  for (const std::string suffix : {"", "/", "///"}) {
    const auto text = request_transcription(request(server.url() + suffix));
    EXPECT_TRUE(text.ok()) << suffix << ": " << text.error();
  }
  const auto uploads = server.uploads();
  ASSERT_EQ(uploads.size(), 3u);
  for (const auto& up : uploads) EXPECT_EQ(up.path, "/api/v1/asr/transcribe");
}

TEST_F(RequestTranscription, ClassifiesTheReply) {
  struct Case {
    int status;
    std::string body;
    std::string result;  // the text, or the exact error
  };
  const Case cases[] = {
      {200, R"({"text": "hello world"})", "hello world"},
      {201, R"({"text": "created", "language": "en"})", "created"},
      {200, "{\"text\": \"\\u3000 two\\nlines \\t\\r\\n\"}", "two\nlines"},
      {200, R"({"text": 5})", "Empty transcription from backend"},
      {200, R"({"text": null})", "Empty transcription from backend"},
      {200, R"({"text": " \n\t\u00a0 "})", "Empty transcription from backend"},
      {200, R"({"transcript": "hi"})", "Empty transcription from backend"},
      {200, R"(["text"])", "Empty transcription from backend"},
      {500, "model exploded", "Backend error (HTTP 500 Internal Server Error): model exploded"},
      {404, "", "Backend error (HTTP 404 Not Found): "},
      {413, R"({"error":"too big"})",
       R"(Backend error (HTTP 413 Payload Too Large): {"error":"too big"})"},
      {503, R"({"text": "not read"})",
       R"(Backend error (HTTP 503 Service Unavailable): {"text": "not read"})"},
      {599, "odd", "Backend error (HTTP 599 <unknown status code>): odd"},
      {302, "moved", "Backend error (HTTP 302 Found): moved"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](httplib::Server& s) {
      s.Post(std::string(TRANSCRIBE_PATH), [&](const httplib::Request&, httplib::Response& res) {
        res.status = c.status;
        if (c.status == 302) res.set_header("Location", "/elsewhere");
        res.set_content(c.body, "application/json");
      });
      // Reached only by a client that follows the 302 with a GET. The result would then be
      // "followed" instead of the expected error.
      s.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"text": "followed"})", "application/json");
      });
    });
    const auto text = request_transcription(request(server.url()));
    EXPECT_EQ(text.ok() ? *text : text.error(), c.result) << c.status << " " << c.body;
  }
}

TEST_F(RequestTranscription, ReplyThatIsNotJsonIsInvalid) {
  LoopbackServer server([](httplib::Server& s) {
    s.Post(std::string(TRANSCRIBE_PATH), [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>Welcome to nginx</body></html>", "text/html");
    });
  });
  const auto text = request_transcription(request(server.url()));
  ASSERT_FALSE(text.ok());
  EXPECT_THAT(text.error(), StartsWith("Invalid JSON from backend: "));
  // The parser's own wording is left open; there only has to be some detail after the prefix.
  EXPECT_GT(text.error().size(), std::string("Invalid JSON from backend: ").size());
}

// The status and headers arrive, then the connection drops in the middle of the body.
void serve_broken_body(httplib::Server& s, int status) {
  s.Post(std::string(TRANSCRIBE_PATH), [status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      // The 12 bytes end inside the JSON string, and returning false makes the server drop the
      // connection without the final chunk. The client thus sees a broken transfer, not a short
      // but complete body.
      sink.write(R"({"text": "cut)", 12);
      return false;
    });
  });
}

// With status 500 the status is still worth reporting, so the error stands with nothing after the
// colon. With 200 the body was the result, so losing it makes the reply invalid.
TEST_F(RequestTranscription, BodyThatCannotBeReadIsEmptyForErrorsAndInvalidForSuccess) {
  LoopbackServer failing([](httplib::Server& s) { serve_broken_body(s, 500); });
  const auto error = request_transcription(request(failing.url()));
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error(), "Backend error (HTTP 500 Internal Server Error): ");

  LoopbackServer succeeding([](httplib::Server& s) { serve_broken_body(s, 200); });
  const auto invalid = request_transcription(request(succeeding.url()));
  ASSERT_FALSE(invalid.ok());
  EXPECT_THAT(invalid.error(), StartsWith("Invalid JSON from backend: "));
}

TEST_F(RequestTranscription, AReplyBeyondTheSizeLimitIsNeverHeldWhole) {
  // Well-formed JSON, so only its size can be the reason for refusing it.
  const std::string huge_text = R"({"text": ")" + std::string(2 * MAX_REPLY_BYTES, 'a') + R"("})";
  const std::string huge_page = "<p>" + std::string(2 * MAX_REPLY_BYTES, 'x');
  struct Case {
    int status;
    // A reference, to spare a copy of the huge strings; they are declared above and outlive the
    // cases.
    const std::string& body;
    std::string result;
  };
  // The error page is cut, not refused: "<p>" takes three of the allowed characters, which leaves
  // MAX_ERROR_BODY_CHARS - 3 for the x's. The ellipsis comes on top of the limit.
  const Case cases[] = {
      {200, huge_text, "Invalid JSON from backend: the reply is larger than 1 MiB"},
      {500, huge_page,
       "Backend error (HTTP 500 Internal Server Error): <p>" +
           std::string(MAX_ERROR_BODY_CHARS - 3, 'x') + "…"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&c](httplib::Server& s) {
      s.Post(std::string(TRANSCRIBE_PATH), [&c](const httplib::Request&, httplib::Response& res) {
        res.status = c.status;
        res.set_content(c.body, "application/json");
      });
    });
    const auto text = request_transcription(request(server.url()));
    ASSERT_FALSE(text.ok()) << c.status;
    EXPECT_EQ(text.error(), c.result) << c.status;
  }
}

TEST_F(RequestTranscription, AnErrorBodyIsCutToAReadableLengthOnCharacterBoundaries) {
  // One character over the limit. The first "é" is the last character that fits, but its two UTF-8
  // bytes straddle the limit if bytes are counted, so a cut by bytes would split it.
  const std::string body = std::string(MAX_ERROR_BODY_CHARS - 1, 'e') + "éé";
  LoopbackServer server([&body](httplib::Server& s) {
    s.Post(std::string(TRANSCRIBE_PATH), [&body](const httplib::Request&, httplib::Response& res) {
      res.status = 502;
      res.set_content(body, "text/plain");
    });
  });
  const auto text = request_transcription(request(server.url()));
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "Backend error (HTTP 502 Bad Gateway): " +
                              std::string(MAX_ERROR_BODY_CHARS - 1, 'e') + "é…");
}

// Sends the status, the headers and the start of a body, then holds the rest back until the
// test ends.
class TricklingServer {
 public:
  explicit TricklingServer(int status)
      : server_([this, status](httplib::Server& s) {
          s.Post(std::string(TRANSCRIBE_PATH),
                 [this, status](const httplib::Request&, httplib::Response& res) {
                   res.status = status;
                   // httplib calls the provider again and again while it returns true; offset is
                   // the number of body bytes sent so far, so it is 0 only on the first call.
                   res.set_chunked_content_provider(
                       "application/json", [this](std::size_t offset, httplib::DataSink& sink) {
                         if (offset == 0) {
                           sink.write(R"({"text": ")", 10);
                           // Taken after the write, so wait_for_body returns only once the start
                           // of the body has been handed to the sink.
                           std::lock_guard lock(mutex_);
                           started_ = true;
                           woken_.notify_all();
                           return true;
                         }
                         std::unique_lock lock(mutex_);
                         // Sends one more byte about every 50 ms. The connection never falls idle
                         // for long, so a limit on silence alone would not end the request; only
                         // one on its total time does.
                         woken_.wait_for(lock, 50ms, [this] { return released_; });
                         if (released_) return false;
                         sink.write("a", 1);
                         return true;
                       });
                 });
        }) {}
  ~TricklingServer() {
    {
      // Set under the lock, or a handler that has just found it false could miss the wake-up. This
      // body runs before server_ is destroyed, so the handler is let go before the server's thread
      // is joined.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    woken_.notify_all();
  }
  std::string url() const { return server_.url(); }
  void wait_for_body() {
    std::unique_lock lock(mutex_);
    woken_.wait(lock, [this] { return started_; });
  }

 private:
  std::mutex mutex_;
  // Shared by the test waiting for started_ and the handler waiting for released_, hence
  // notify_all and a predicate on each wait.
  std::condition_variable woken_;
  bool started_ = false, released_ = false;
  LoopbackServer server_;  // declared last: stopped before the state its handler waits on
};

// The time limit also wins over a 500 whose body is still arriving: the partial body is not
// reported as a backend error.
TEST_F(RequestTranscription, ASlowBodyRunsIntoTheTimeLimitWhateverTheStatus) {
  for (int status : {200, 500}) {
    TricklingServer server(status);
    auto req = request(server.url());
    req.timeout = 1s;
    const auto text = request_transcription(req);
    ASSERT_FALSE(text.ok()) << status;
    EXPECT_EQ(text.error(), "Backend request timed out (1s)") << status;
  }
}

TEST_F(RequestTranscription, StopRequestAbortsAReplyWhileItsBodyArrives) {
  TricklingServer server(200);
  std::stop_source stop;
  std::thread stopper([&] {
    // Holds the stop back until the body has begun, so that it hits the reading of the reply and
    // not the connecting or sending.
    server.wait_for_body();
    stop.request_stop();
  });
  const auto text = request_transcription(request(server.url()), stop.get_token());
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the program.
  stopper.join();
  ASSERT_FALSE(text.ok());
  EXPECT_THAT(text.error(), StartsWith("Backend request failed: "));
}

TEST_F(RequestTranscription, RefusedConnectionNamesTheAddressAsConfigured) {
  testing::RefusingPort refusing;
  // The port stays 0 when it could not be bound, and the test would then prove nothing.
  ASSERT_NE(refusing.port(), 0);
  // The message must keep the slashes that are dropped when the request's path is built.
  const std::string base = refusing.url() + "//";
  const auto text = request_transcription(request(base));
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), fmt::format("Cannot connect to backend at {}. Is it running?", base));
}

TEST_F(RequestTranscription, ServerThatNeverAnswersTimesOut) {
  SilentServer server;
  auto req = request(server.url());
  req.timeout = 1s;
  const auto text = request_transcription(req);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "Backend request timed out (1s)");
}

TEST_F(RequestTranscription, StopRequestAbortsAWaitingRequest) {
  SilentServer server;
  std::stop_source stop;
  std::thread stopper([&] {
    // Returns once the handler holds the request, so the stop reaches a client that is waiting for
    // the reply.
    server.wait_for_request();
    stop.request_stop();
  });
  const auto text = request_transcription(request(server.url()), stop.get_token());
  stopper.join();
  ASSERT_FALSE(text.ok());
  // Had the stop been missed, the request would have run into its 30 s limit instead.
  EXPECT_THAT(text.error(), StartsWith("Backend request failed: "));
}

TEST_F(RequestTranscription, LocalFailuresSendNothing) {
  // Shared by the three failures below; the check at the end covers them all.
  RecordingServer server;

  auto missing = request(server.url());
  missing.wav_path = dir_ / "missing.wav";
  const auto unread = request_transcription(missing);
  ASSERT_FALSE(unread.ok());
  EXPECT_EQ(unread.error(), "Failed to read audio: No such file or directory");
  EXPECT_EQ(device_id_calls_, 0) << "the file is read before the device id is asked";

  auto no_id = request(server.url());
  no_id.device_id = [] { return Result<std::string>(fail("secrets.json is locked")); };
  const auto unresolved = request_transcription(no_id);
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error(), "Failed to resolve device id: secrets.json is locked");

  auto injected = request(server.url());
  // Sent as it is, the line break would end the device id's header and add a second one, "X-Admin:
  // 1". The request has to fail instead.
  injected.device_id = [] { return Result<std::string>(std::string("id\r\nX-Admin: 1")); };
  const auto refused = request_transcription(injected);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), StartsWith("Backend request failed: "));

  EXPECT_TRUE(server.uploads().empty());
}

}  // namespace
}  // namespace larkscrib
