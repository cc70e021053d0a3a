#include "service.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <semaphore>

#include "recognizer.h"
#include "releases.h"
#include "wav.h"

namespace larkscrib::backend {
namespace {

constexpr std::uint32_t kSampleRate = 16000;

void reply_error(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

// The checks of an upload, in order; the first that fails names the fault.
Result<PcmAudio> accepted_audio(const httplib::Request& req) {
  if (req.get_header_value("X-Device-Id").empty()) return fail("missing X-Device-Id header");
  if (!req.is_multipart_form_data()) return fail("expected a multipart/form-data body");
  if (!req.has_file("audio_file")) return fail("missing audio_file part");
  auto audio = parse_wav(req.get_file_value("audio_file").content);
  if (!audio) return fail(fmt::format("audio_file is not a usable WAV file: {}", audio.error()));
  if (audio->sample_rate != kSampleRate || audio->channels != 1 || audio->bits_per_sample != 16)
    return fail(
        fmt::format("audio_file must be 16000 Hz mono 16-bit PCM, got {} Hz, {} channels, {} bits",
                    audio->sample_rate, audio->channels, audio->bits_per_sample));
  return audio;
}

void transcribe(const httplib::Request& req, httplib::Response& res, Recognizer& recognizer) {
  const auto audio = accepted_audio(req);
  if (!audio) return reply_error(res, 400, audio.error());
  const auto text = recognizer.recognize(audio->samples);
  if (!text) return reply_error(res, 500, text.error());
  std::fprintf(stderr, "transcribe: device=%s samples=%zu text=\"%s\"\n",
               printable(req.get_header_value("X-Device-Id")).c_str(), audio->samples.size(),
               printable(*text).c_str());
  res.set_content(nlohmann::json{{"text", *text}}.dump(), "application/json");
}

// A turn to wait for the decoder, given back when the request is answered.
class WaitingTurn {
 public:
  explicit WaitingTurn(std::counting_semaphore<>& turns)
      : turns_(turns), held_(turns.try_acquire()) {}
  ~WaitingTurn() {
    if (held_) turns_.release();
  }
  WaitingTurn(const WaitingTurn&) = delete;
  WaitingTurn& operator=(const WaitingTurn&) = delete;
  explicit operator bool() const { return held_; }

 private:
  std::counting_semaphore<>& turns_;
  bool held_;
};

void allow_origin(const httplib::Request& req, httplib::Response& res,
                  const std::vector<std::string>& allowed) {
  const auto origin = req.get_header_value("Origin");
  if (std::find(allowed.begin(), allowed.end(), origin) != allowed.end())
    res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
}

Result<Version> current_version(const httplib::Request& req) {
  const auto text = req.get_param_value("current_version");
  const auto version = Version::parse(text);
  if (!version) return fail(fmt::format("invalid current_version \"{}\"", text));
  return *version;
}

void check_update(const httplib::Request& req, httplib::Response& res, const Releases& releases) {
  const auto current = current_version(req);
  if (!current) return reply_error(res, 400, current.error());
  const auto newest = releases.newest_after(*current);
  if (!newest) return reply_error(res, 500, newest.error());
  if (!*newest) {
    res.status = 204;
    return;
  }
  res.set_content(newest->value().dump(), "application/json");
}

void changelog(const httplib::Request& req, httplib::Response& res, const Releases& releases) {
  const auto current = current_version(req);
  if (!current) return reply_error(res, 400, current.error());
  const auto list = releases.changelog_after(*current);
  if (!list) return reply_error(res, 500, list.error());
  res.set_content(list->dump(), "application/json");
}

// The bytes of the regular file `name` directly inside `folder`; a link is not followed.
std::optional<std::string> read_release_file(const std::filesystem::path& folder,
                                             const std::string& name) {
  if (!is_plain_file_name(name)) return std::nullopt;
  const int fd = ::open((folder / name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> bytes;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    bytes.emplace(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes->size()) {
      const auto got = ::read(fd, bytes->data() + done, bytes->size() - done);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    bytes->resize(done);
  }
  ::close(fd);
  return bytes;
}

void download(const httplib::Request& req, httplib::Response& res,
              const std::filesystem::path& folder) {
  auto bytes = read_release_file(folder, req.matches[1].str());
  if (!bytes) return reply_error(res, 404, "no such file");
  res.set_content(std::move(*bytes), "application/octet-stream");
}

void install_update_routes(httplib::Server& server, const ServiceOptions& options) {
  const Releases releases(options.releases.value_or(std::filesystem::path()));
  const bool has_feed = options.releases.has_value();
  const auto origins = options.allowed_origins;
  server.Get("/api/v1/update/check", [=](const httplib::Request& req, httplib::Response& res) {
    allow_origin(req, res, origins);
    if (!has_feed) {
      res.status = 204;
      return;
    }
    check_update(req, res, releases);
  });
  server.Get("/api/v1/update/changelog", [=](const httplib::Request& req, httplib::Response& res) {
    allow_origin(req, res, origins);
    if (!has_feed) return res.set_content(R"({"releases":[]})", "application/json");
    changelog(req, res, releases);
  });
  if (has_feed) {
    server.Get("/api/v1/update/download/(.+)",
               [folder = *options.releases](const httplib::Request& req, httplib::Response& res) {
                 download(req, res, folder);
               });
  }
}

// The library bounds a body only by its Content-Length; a chunked one would be read whole.
httplib::Server::HandlerResponse refuse_chunked_bodies(const httplib::Request& req,
                                                       httplib::Response& res) {
  if (!req.has_header("Transfer-Encoding")) return httplib::Server::HandlerResponse::Unhandled;
  reply_error(res, 411, "a request body needs a Content-Length");
  res.set_header("Connection", "close");
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '\\')
      out += fmt::format("\\x{:02x}", byte);
    else
      out += c;
  }
  return out;
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void install_routes(httplib::Server& server, const ServiceOptions& options,
                    Recognizer& recognizer) {
  server.new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
  server.set_read_timeout(std::chrono::seconds(5));
  server.set_write_timeout(std::chrono::seconds(5));
  server.set_payload_max_length(MAX_BODY_BYTES);
  server.set_pre_routing_handler(refuse_chunked_bodies);
  auto turns = std::make_shared<std::counting_semaphore<>>(MAX_WAITING_TRANSCRIPTIONS);
  server.Post("/api/v1/asr/transcribe",
              [&recognizer, turns](const httplib::Request& req, httplib::Response& res) {
                const WaitingTurn turn(*turns);
                if (!turn) return reply_error(res, 503, "the recognizer is busy; try again");
                transcribe(req, res, recognizer);
              });
  install_update_routes(server, options);
  // Every failure the library answers itself (unknown path, body too large) also gets a JSON
  // body, so that clients can always read "error".
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    switch (res.status) {
      case 404:
        return reply_error(res, 404, "no such endpoint");
      case 413:
        return reply_error(res, 413, "request body larger than 25 MiB");
      default:
        return reply_error(res, res.status, fmt::format("HTTP {}", res.status));
    }
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                  std::exception_ptr) { reply_error(res, 500, "internal error"); });
}

}  // namespace larkscrib::backend
