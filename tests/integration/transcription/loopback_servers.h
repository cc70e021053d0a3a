#pragma once
// Loopback HTTP servers for the transcription tests, on 127.0.0.1 with ephemeral ports.

#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "transcription/request.h"

namespace larkscrib::testing {

// An HTTP server on 127.0.0.1 with an ephemeral port, serving the routes it was given.
class LoopbackServer {
 public:
  explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback port that the test holds without listening on it: connections to it are refused,
// and no other program can take it while it is held (a port let go could be taken at once).
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  int fd_;
  int port_ = 0;
};

struct Part {
  std::string name, filename, content_type, content;
  bool operator==(const Part&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Part& p) {
  return out << "{" << p.name << ", " << p.filename << ", " << p.content_type << ", "
             << p.content.size() << " bytes}";
}

// What a recording server saw of one upload.
struct Upload {
  std::string method, path, device_id, content_type;
  std::vector<Part> parts;
};

// Replies with `reply_body` and records every upload, its form parts in the order they came.
class RecordingServer {
 public:
  explicit RecordingServer(std::string reply_body = R"({"text": "recorded"})")
      : server_([this, reply_body](httplib::Server& s) {
          s.Post(std::string(TRANSCRIBE_PATH),
                 [this, reply_body](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& read) {
                   record(req, read);
                   res.set_content(reply_body, "application/json");
                 });
        }) {}

  std::string url() const { return server_.url(); }
  std::vector<Upload> uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }

 private:
  void record(const httplib::Request& req, const httplib::ContentReader& read) {
    Upload upload{req.method,
                  req.path,
                  req.get_header_value("X-Device-Id"),
                  req.get_header_value("Content-Type"),
                  {}};
    read(
        [&](const httplib::MultipartFormData& header) {
          upload.parts.push_back({header.name, header.filename, header.content_type, ""});
          return true;
        },
        [&](const char* data, std::size_t size) {
          upload.parts.back().content.append(data, size);
          return true;
        });
    std::lock_guard lock(mutex_);
    uploads_.push_back(std::move(upload));
  }

  LoopbackServer server_;
  std::mutex mutex_;
  std::vector<Upload> uploads_;
};

// Accepts the request and holds it without answering until the test ends.
class SilentServer {
 public:
  SilentServer()
      : server_([this](httplib::Server& s) {
          s.Post(std::string(TRANSCRIBE_PATH), [this](const httplib::Request&, httplib::Response&) {
            std::unique_lock lock(mutex_);
            ++received_;
            woken_.notify_all();
            woken_.wait(lock, [this] { return released_; });
          });
        }) {}
  ~SilentServer() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    woken_.notify_all();
  }
  std::string url() const { return server_.url(); }
  void wait_for_request() {
    std::unique_lock lock(mutex_);
    woken_.wait(lock, [this] { return received_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  int received_ = 0;
  bool released_ = false;
  LoopbackServer server_;  // declared last: stopped before the state its handler waits on
};

}  // namespace larkscrib::testing
