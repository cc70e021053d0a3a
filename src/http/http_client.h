#pragma once
// The program's one HTTP client over libcurl: the backend's transcription upload and the
// updater's fetches both go through it. It performs one exchange and says what happened; what
// that means, and the texts the user sees, are its callers'.

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace larkscrib::http {

// One part of a multipart/form-data body.
struct FormPart {
  std::string name{};
  std::string_view data{};  // copied when the transfer is set up
  std::string filename{};   // empty: a plain field
  std::string type{};       // empty: none sent
};

struct Request {
  std::string url{};
  // The schemes the address may use, as curl names them ("http,https").
  std::string protocols = "http,https";
  // Redirects are followed only when this is above 0, and only to `redirect_protocols`.
  long max_redirects = 0;
  std::string redirect_protocols = "https";
  // Whole header lines, "Name: value"; "Name:" drops a header the client would add itself.
  std::vector<std::string> headers{};
  // Not empty: posted as multipart/form-data, in this order. Empty: a GET.
  std::vector<FormPart> form{};
  // PEM certificates that alone are trusted; empty: the system's store. The peer's certificate
  // and host name are always verified.
  std::string_view authority_pem{};
  // One limit for the whole exchange; 0: none.
  std::chrono::milliseconds timeout{0};
  // A limit for connecting alone; 0: curl's own.
  std::chrono::seconds connect_timeout{0};
  // A transfer slower than 1 byte/s for this long is dropped; 0: never.
  std::chrono::seconds stall_timeout{0};
  // The most of a body that is taken: the chunk that would go past it is not, and ends the
  // transfer as too large.
  std::size_t max_body = std::numeric_limits<std::size_t>::max();
  // Also fails before any body arrives when the reply declares a length past max_body.
  bool refuse_declared_oversize = false;
  // Where the body goes as it arrives; false ends the transfer. None: kept in Response::body.
  std::function<bool(std::string_view)> on_body{};
};

enum class Failure {
  none,
  cannot_connect,  // no connection: resolving, connecting or the TLS handshake failed
  timed_out,       // a time limit ran out
  stopped,         // the stop token asked for it
  too_large,       // the body went past max_body
  sink_refused,    // on_body returned false
  other,
};

struct Response {
  Failure failure = Failure::none;
  // curl's description of the failure: its own detail when it has one, else the code's text.
  std::string detail{};
  // The status of the last final (not 1xx) reply whose headers all arrived, 0 before that.
  long status = 0;
  bool headers_complete = false;
  std::string body{};  // only without on_body
};

// curl's global set-up, once per process; later calls give the first one's outcome.
Result<void> init();

// Performs the exchange. Blocking: run it as a blocking job; a stop request ends the transfer
// at once. Fails only when the transfer cannot be set up; what happened on the wire is in the
// response.
Result<Response> perform(const Request& request, std::stop_token stop = {});

}  // namespace larkscrib::http
