#pragma once
// The stand-in backend's routes: speech recognition and the update feed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
class Server;
}

namespace larkscrib::backend {

class Recognizer;

// Upload limit of the transcription endpoint.
inline constexpr std::size_t MAX_BODY_BYTES = 25 * 1024 * 1024;

// Transcriptions take turns at the one decoder; past this many waiting, another is turned away
// at once with 503, so that waiting ones never hold every worker and the update feed answers.
inline constexpr int MAX_WAITING_TRANSCRIPTIONS = 4;

// Worker threads of the server: well above the waiting transcriptions, so that a few clients
// that send slowly cannot hold all of them.
inline constexpr std::size_t WORKER_THREADS = 32;

struct ServiceOptions {
  std::optional<std::filesystem::path> releases;  // no update feed without it
  std::vector<std::string> allowed_origins;       // may read the update answers from a page
};

// `text` with every byte outside printable ASCII, and the backslash, written as \xNN, so that
// what a client sends cannot drive the terminal a log is read on.
std::string printable(std::string_view text);

// Whether `name` may be looked up in the releases folder: one plain file name, nothing that
// climbs, descends or is cut short by a NUL byte.
bool is_plain_file_name(std::string_view name);

// Installs every route on `server`; `recognizer` must outlive it.
void install_routes(httplib::Server& server, const ServiceOptions& options, Recognizer& recognizer);

}  // namespace larkscrib::backend
