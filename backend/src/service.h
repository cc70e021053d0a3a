#pragma once
// The stand-in backend's routes: speech recognition and the update feed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace larkscrib::backend {

class Recognizer;

// Upload limit of the transcription endpoint.
inline constexpr std::size_t MAX_BODY_BYTES = 25 * 1024 * 1024;

struct ServiceOptions {
  std::optional<std::filesystem::path> releases;  // no update feed without it
  std::vector<std::string> allowed_origins;       // may read the update answers from a page
};

// Installs every route on `server`; `recognizer` must outlive it.
void install_routes(httplib::Server& server, const ServiceOptions& options, Recognizer& recognizer);

}  // namespace larkscrib::backend
