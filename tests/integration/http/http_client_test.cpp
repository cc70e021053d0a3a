// The HTTP client against loopback servers: the bounds, sinks and endings that its users' own
// tests leave out (they see only the texts these turn into).
#include "http/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>

#include "integration/transcription/loopback_servers.h"

namespace larkscrib::http {

// Names a failure in assertion messages.
void PrintTo(Failure failure, std::ostream* out) {
  constexpr const char* kNames[] = {"none",      "cannot_connect", "timed_out", "stopped",
                                    "too_large", "sink_refused",   "other"};
  *out << kNames[static_cast<int>(failure)];
}

namespace {

using larkscrib::testing::LoopbackServer;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Serves GET /body: `size` bytes, with their length declared or sent in chunks without one.
void serve_body(httplib::Server& s, std::size_t size, bool declared) {
  s.Get("/body", [size, declared](const httplib::Request&, httplib::Response& res) {
    if (declared) {
      res.set_content(std::string(size, 'b'), "application/octet-stream");
      return;
    }
    res.set_chunked_content_provider(
        "application/octet-stream", [size](std::size_t offset, httplib::DataSink& sink) {
          const std::string piece(std::min<std::size_t>(16 * 1024, size - offset), 'b');
          sink.write(piece.data(), piece.size());
          if (offset + piece.size() == size) sink.done();
          return true;
        });
  });
}

TEST(HttpClient, TakesABodyUpToItsBoundAndNotAByteMore) {
  constexpr std::size_t kBound = 100'003;  // not a multiple of any chunk
  struct Case {
    std::size_t size;
    bool declared, refuse_declared, to_sink;
    Failure failure;
    std::size_t most_taken;
  };
  const Case cases[] = {
      {kBound, false, false, false, Failure::none, kBound},
      {kBound + 1, false, false, false, Failure::too_large, kBound},
      {kBound, false, false, true, Failure::none, kBound},
      {kBound + 1, false, false, true, Failure::too_large, kBound},
      // A declared length is checked against the bound only when asked to.
      {kBound + 1, true, false, true, Failure::too_large, kBound},
      {kBound, true, true, true, Failure::none, kBound},
      {kBound + 1, true, true, true, Failure::too_large, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "size " << c.size << " declared " << c.declared << " refused early "
                 << c.refuse_declared << " sink " << c.to_sink);
    LoopbackServer server([&c](httplib::Server& s) { serve_body(s, c.size, c.declared); });
    std::string sunk;
    Request request{.url = server.url() + "/body",
                    .max_body = kBound,
                    .refuse_declared_oversize = c.refuse_declared};
    if (c.to_sink) {
      request.on_body = [&sunk](std::string_view data) {
        sunk.append(data);
        return true;
      };
    }

    const auto reply = perform(request);

    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->failure, c.failure) << reply->detail;
    const std::string& taken = c.to_sink ? sunk : reply->body;
    EXPECT_LE(taken.size(), c.most_taken);
    if (c.failure == Failure::none) {
      EXPECT_EQ(taken, std::string(c.size, 'b'));
      EXPECT_EQ(reply->status, 200);
    }
    if (c.to_sink) {
      EXPECT_TRUE(reply->body.empty()) << "a sunk body is not also kept";
    }
  }
}

TEST(HttpClient, ASinkThatRefusesEndsTheTransferAtOnce) {
  LoopbackServer server([](httplib::Server& s) { serve_body(s, 1024 * 1024, false); });
  int calls = 0;
  const auto reply = perform({.url = server.url() + "/body",
                              .on_body = [&calls](std::string_view) { return ++calls < 2; }});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->failure, Failure::sink_refused);
  EXPECT_EQ(calls, 2) << "no data was handed on after the refusal";
  EXPECT_TRUE(reply->headers_complete);
  EXPECT_EQ(reply->status, 200);
}

// Sends the headers and a byte of the body, then nothing until the test ends.
class StallingServer {
 public:
  StallingServer()
      : server_([this](httplib::Server& s) {
          s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain",
                                             [this](std::size_t offset, httplib::DataSink& sink) {
                                               if (offset == 0) return sink.write("x", 1);
                                               std::unique_lock lock(mutex_);
                                               released_.wait(lock, [this] { return released; });
                                               return false;
                                             });
          });
        }) {}
  ~StallingServer() {
    {
      std::lock_guard lock(mutex_);
      released = true;
    }
    released_.notify_all();
  }
  std::string url() const { return server_.url() + "/stall"; }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool released = false;
  LoopbackServer server_;  // declared last: stopped before the state its handler waits on
};

// The updater's guard against a peer that stops sending. The overall limit is only a
// backstop: it would end the transfer with another detail. The stall limit counts from the
// start of the transfer, so it leaves a sanitized peer on a loaded machine time to send its
// head first (at load 50, 1 s did not).
TEST(HttpClient, APeerThatStopsSendingRunsIntoTheStallLimit) {
  StallingServer server;
  const auto reply = perform({.url = server.url(), .timeout = 60s, .stall_timeout = 5s});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->failure, Failure::timed_out);
  EXPECT_THAT(reply->detail, HasSubstr("too slow"));
  EXPECT_TRUE(reply->headers_complete);
}

// Header lines reach the server as given, and an empty one takes away the client's own: a
// large form is otherwise sent only after the server's "100 Continue".
TEST(HttpClient, SendsItsHeaderLinesAndDropsTheOnesLeftEmpty) {
  const std::string recording(2 * 1024 * 1024, 'r');
  for (const bool without_expect : {false, true}) {
    std::mutex mutex;
    std::string expect, device, received;
    LoopbackServer server([&](httplib::Server& s) {
      s.Post("/upload", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        expect = req.get_header_value("Expect");
        device = req.get_header_value("X-Device-Id");
        if (req.has_file("audio_file")) received = req.get_file_value("audio_file").content;
        res.set_content("ok", "text/plain");
      });
    });
    Request request{.url = server.url() + "/upload",
                    .headers = {"X-Device-Id: d-1"},
                    .form = {{"audio_file", recording, "audio.wav", "audio/wav"}}};
    if (without_expect) request.headers.push_back("Expect:");

    const auto reply = perform(request);

    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->failure, Failure::none) << reply->detail;
    EXPECT_EQ(reply->body, "ok");
    std::lock_guard lock(mutex);
    EXPECT_EQ(device, "d-1");
    EXPECT_EQ(expect, without_expect ? "" : "100-continue");
    EXPECT_EQ(received.size(), recording.size());
  }
}

}  // namespace
}  // namespace larkscrib::http
