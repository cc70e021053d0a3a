// Whatever the backend answers (status line, headers, body, cut anywhere) goes through the
// transcription request's reply handling: the result is recognised text that is clean (no
// control or bidi character, trimmed, not empty) or an error message, both UTF-8 text.
// A loopback server answers each request with the fuzzer's bytes as they are.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "common/utf8.h"
#include "fuzz_support.h"
#include "transcription/clean_text.h"
#include "transcription/request.h"

using namespace larkscrib;

namespace {

// The request's length: its headers and the body that Content-Length announces.
bool read_request(int fd) {
  std::string received;
  char buffer[8192];
  std::size_t expected = std::string::npos;
  // `expected` stays at npos until the blank line ending the headers has arrived, so the size test
  // only counts once the length is known.
  while (expected == std::string::npos || received.size() < expected) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A peer that closes, an error or the receive time limit all end here, and the caller then
    // closes the connection without a reply.
    if (n <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(n));
    if (expected != std::string::npos) continue;
    const auto end = received.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    std::string headers = received.substr(0, end);
    std::transform(headers.begin(), headers.end(), headers.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const auto length = headers.find("content-length:");
    // 15 is the length of "content-length:", and strtoull skips the space after it. With the blank
    // line at offset 120 and a length of 3244, the request is complete at 120 + 4 + 3244 = 3368
    // bytes; without the header it ends at 124.
    expected =
        end + 4 +
        (length == std::string::npos ? 0
                                     : std::strtoull(headers.c_str() + length + 15, nullptr, 10));
  }
  return true;
}

// One detached thread handles connections one at a time and uses `this` until the process ends, so
// an instance must never be destroyed before then; the fuzz target keeps it static.
class ReplyServer {
 public:
  ReplyServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel pick a free port, which getsockname then reads back.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();  // lives as long as the fuzzing process
  }

  int port() const { return port_; }

  // Copies the bytes, as the view points into the fuzzer's input, which the serving thread must
  // not depend on.
  void answer_with(std::string_view reply) {
    std::lock_guard lock(mutex_);
    reply_ = reply;
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Five seconds for each blocking receive or send, so a stalled client cannot hold the only
      // serving thread for good.
      timeval limit{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      if (read_request(fd)) {
        std::string reply;
        {
          std::lock_guard lock(mutex_);
          reply = reply_;
        }
        // send may take only part of the reply, hence the loop; an empty reply sends nothing and
        // the client just sees the stream end.
        for (std::string_view rest = reply; !rest.empty();) {
          const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::shutdown(fd, SHUT_WR);
        // Reads until the client closes or the time limit passes: closing with unread bytes could
        // reset the connection and lose reply data still in transit.
        char drain[256];
        while (::recv(fd, drain, sizeof drain, 0) > 0) {
        }
      }
      ::close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string reply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int quiet = (fuzz::silence_logging(), 0);
  (void)quiet;
  static const fuzz::ScratchFolder folder;
  static ReplyServer server;
  static const auto wav = [] {
    auto path = folder.path() / "recording.wav";
    fuzz::write_file(path, std::string(44 + 3200, '\x01'));
    return path;
  }();

  // Set before the request starts, since the server picks up the reply once it has read one.
  server.answer_with(fuzz::as_text(data, size));
  TranscriptionRequest request;
  request.base_url = "http://127.0.0.1:" + std::to_string(server.port());
  request.wav_path = wav;
  request.language = "en";
  request.device_id = [] { return Result<std::string>("device-1-1"); };
  request.timeout = std::chrono::seconds(10);
  auto text = request_transcription(request);
  if (text ? text->empty() : text.error().empty()) std::abort();
  const std::string& shown = text ? *text : text.error();
  if (!utf8::is_valid(shown)) std::abort();  // a notification refuses anything else
  // Cleaning or trimming a second time must change nothing, which shows the result was already
  // clean.
  if (text && (clean_transcription(*text) != *text || utf8::trim(*text) != *text)) std::abort();
  return 0;
}
