#pragma once
// The stand-in backend's routes, speech recognition and the update feed, served over HTTP(S) with
// a bound on what each request may cost.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

struct MHD_Daemon;

namespace larkscrib::backend {

class Recognizer;

// Upload limit of the transcription endpoint.
inline constexpr std::size_t MAX_BODY_BYTES = 25 * 1024 * 1024;

// Transcriptions take turns at the one decoder; past this many waiting, another is turned away
// at once with 503, so that waiting ones never hold every connection and the update feed
// answers. A turn is taken before the body is read, so at most this many bodies are held.
inline constexpr int MAX_WAITING_TRANSCRIPTIONS = 4;

// Connections served at once, each by a thread of its own; more wait to be accepted.
inline constexpr unsigned MAX_CONNECTIONS = 64;

// Memory of one connection for its request line, headers and read buffer: a request whose
// head does not fit is answered 431 (414 for the line) and closed.
inline constexpr std::size_t MAX_REQUEST_HEAD_BYTES = 64 * 1024;

// A connection that sends or reads nothing for this long is closed.
inline constexpr std::chrono::seconds IDLE_TIMEOUT{5};

struct ServiceOptions {
  std::optional<std::filesystem::path> releases;  // no update feed without it
  std::vector<std::string> allowed_origins;       // may read the update answers from a page
  // For tests: the body of every transcription's answer, as it is, in place of what was heard.
  std::optional<std::string> transcription_reply;
};

struct TlsKeys {
  std::string certificate_pem;
  std::string key_pem;
};

// `text` with every byte outside printable ASCII, and the backslash, written as \xNN, so that
// what a client sends cannot drive the terminal a log is read on.
std::string printable(std::string_view text);

// Whether `name` may be looked up in the releases folder: one plain file name, nothing that
// climbs, descends or is cut short by a NUL byte.
bool is_plain_file_name(std::string_view name);

// The service answering on a listening socket until it is destroyed.
class Service {
 public:
  // Serves every route on `listen_fd`, a bound and listening socket that the service then owns;
  // `recognizer` must outlive it. With `tls` it speaks https.
  static Result<std::unique_ptr<Service>> start(int listen_fd, const ServiceOptions& options,
                                                Recognizer& recognizer,
                                                const std::optional<TlsKeys>& tls);
  // Stops accepting, lets every open exchange end and joins its threads.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  class Routes;

 private:
  explicit Service(std::unique_ptr<Routes> routes);

  std::unique_ptr<Routes> routes_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace larkscrib::backend
