/*
 * Serves the transcription and update endpoints over libmicrohttpd. For a request the library
 * calls start_exchange, then on_request for the head, for the pieces of the body and for the end,
 * and lastly end_exchange; the Exchange passed along holds the state of that request.
 * Routes::begin decides from the head and either gives an early answer or prepares a form reader,
 * take_body feeds that reader, and Routes::finish checks and transcribes the audio. Connections
 * have their own threads but share one Routes, whose semaphore limits the uploads in progress and
 * whose recognizer decodes them one by one.
 */
#include "service.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <microhttpd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <semaphore>

#include "recognizer.h"
#include "releases.h"
#include "wav.h"

namespace larkscrib::backend {
namespace {

constexpr std::uint32_t kSampleRate = 16000;
constexpr std::string_view kTranscribePath = "/api/v1/asr/transcribe";
constexpr std::string_view kCheckPath = "/api/v1/update/check";
constexpr std::string_view kChangelogPath = "/api/v1/update/changelog";
constexpr std::string_view kDownloadPrefix = "/api/v1/update/download/";
// Buffer of the multipart reader; the parts themselves are bounded by the body limit.
constexpr std::size_t kFormBufferBytes = 64 * 1024;

struct DestroyResponse {
  void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};

// An answer ready to queue; no response means the library could not allocate one.
struct Reply {
  Reply(unsigned status, MHD_Response* response) : status(status), response(response) {}

  unsigned status;
  std::unique_ptr<MHD_Response, DestroyResponse> response;

  // Returns the reply itself for chaining and does nothing without a response, so that a failed
  // allocation is dealt with in one place, in queue.
  Reply& header(const char* name, const std::string& value) {
    if (response) MHD_add_response_header(response.get(), name, value.c_str());
    return *this;
  }
};

// The body is copied, so callers may pass a temporary, as json_reply does with the result of
// dump(). A null content_type leaves the header out.
Reply bytes_reply(unsigned status, std::string_view body, const char* content_type) {
  Reply reply(status, MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                      MHD_RESPMEM_MUST_COPY));
  if (content_type) reply.header(MHD_HTTP_HEADER_CONTENT_TYPE, content_type);
  return reply;
}

Reply json_reply(unsigned status, const nlohmann::json& body) {
  return bytes_reply(status, body.dump(), "application/json");
}

Reply error_reply(unsigned status, const std::string& message) {
  return json_reply(status, {{"error", message}});
}

Reply empty_reply(unsigned status) { return bytes_reply(status, {}, nullptr); }

// The request target as sent, split into its path (percent-decoded, any byte kept, a NUL too)
// and its query (still encoded).
struct Target {
  std::string path;
  std::string query;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-escapes decoded; a malformed one is kept as it is.
std::string percent_decoded(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two more characters: a trailing "%4" is copied as it stands. In "%zz" just the percent
    // sign is copied here and the next two go through the loop by themselves.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += plus_is_space && text[i] == '+' ? ' ' : text[i];
  }
  return out;
}

// Splits before decoding, so an escaped question mark stays in the path: "/a%3Fb?x=1" gives the
// path "/a?b" and the query "x=1". A plus sign is an ordinary character in a path.
Target split_target(std::string_view raw) {
  const auto question = raw.find('?');
  return {
      percent_decoded(raw.substr(0, question), false),
      question == std::string_view::npos ? std::string() : std::string(raw.substr(question + 1))};
}

// The decoded value of the first `name` parameter of `query`; empty when there is none.
std::string query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    // Names are decoded before comparing, and a plus means a blank here, so a version with build
    // metadata must arrive as "0.2.9%2Bx"; "0.2.9+x" would become "0.2.9 x" and fail to parse. A
    // name without an equals sign gives an empty value, just like a missing one.
    if (percent_decoded(pair.substr(0, equals), true) == name)
      return equals == std::string_view::npos ? std::string()
                                              : percent_decoded(pair.substr(equals + 1), true);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return {};
}

std::string header_value(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? value : "";
}

bool has_header(MHD_Connection* connection, const char* name) {
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name) != nullptr;
}

// The declared body length; none without the header.
std::optional<std::uint64_t> content_length(MHD_Connection* connection) {
  const std::string text = header_value(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// A turn to wait for the decoder, given back when the exchange ends.
class WaitingTurn {
 public:
  // Takes a turn without blocking; when none is free the object exists but holds nothing, and its
  // destructor gives nothing back.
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

struct DestroyForm {
  void operator()(MHD_PostProcessor* form) const { MHD_destroy_post_processor(form); }
};

// One request from its request line to its answer.
struct Exchange {
  explicit Exchange(const char* target) : raw_target(target) {}

  // Kept as received, because the path the library hands to on_request is already decoded and ends
  // at a NUL.
  std::string raw_target;
  // Tells the first on_request call from the later ones; the context pointer cannot, as
  // start_exchange has set it already.
  bool started = false;
  // An answer decided from the head alone: it is sent once the request has arrived, the body
  // read and dropped, so that a client still sending it reads the answer instead of a reset.
  std::optional<Reply> early;
  // The upload of a recording.
  std::optional<WaitingTurn> turn;
  std::string device_id;
  // Its callback gets a pointer to this Exchange, so an Exchange must not move once the form
  // exists.
  std::unique_ptr<MHD_PostProcessor, DestroyForm> form;
  bool malformed = false;
  int audio_parts = 0;
  std::string audio;
};

// Keeps the first "audio_file" part; other parts are accepted and dropped.
MHD_Result on_form_part(void* cls, MHD_ValueKind, const char* key, const char*, const char*,
                        const char*, const char* data, std::uint64_t offset, std::size_t size) {
  auto& exchange = *static_cast<Exchange*>(cls);
  if (!key || std::strcmp(key, "audio_file") != 0) return MHD_YES;
  // Offset 0 marks the start of a part, so pieces at 0 and 65536 count once. A second audio_file
  // part raises the count to 2, and from then on its data is dropped.
  if (offset == 0) ++exchange.audio_parts;
  if (exchange.audio_parts == 1) exchange.audio.append(data, size);
  return MHD_YES;
}

// The checks of an upload's audio, in order; the first that fails names the fault.
Result<PcmAudio> accepted_audio(Exchange& exchange) {
  // Destroying the reader is what tells whether the form ended properly, so it comes before the
  // other checks. release() gives up ownership, or the reader would be destroyed a second time
  // with the Exchange.
  const bool form_complete = MHD_destroy_post_processor(exchange.form.release()) == MHD_YES;
  if (exchange.malformed || !form_complete) return fail("malformed multipart/form-data body");
  if (exchange.audio_parts == 0) return fail("missing audio_file part");
  auto audio = parse_wav(exchange.audio);
  if (!audio) return fail(fmt::format("audio_file is not a usable WAV file: {}", audio.error()));
  if (audio->sample_rate != kSampleRate || audio->channels != 1 || audio->bits_per_sample != 16)
    return fail(
        fmt::format("audio_file must be 16000 Hz mono 16-bit PCM, got {} Hz, {} channels, {} bits",
                    audio->sample_rate, audio->channels, audio->bits_per_sample));
  return audio;
}

// The bytes of the regular file `name` directly inside `folder`; a link is not followed.
std::optional<Reply> release_file_reply(const std::filesystem::path& folder,
                                        const std::string& name) {
  if (!is_plain_file_name(name)) return std::nullopt;
  // O_NOFOLLOW makes open fail on a link, and O_NONBLOCK keeps it from waiting on a FIFO with no
  // writer; the fstat below then turns that FIFO away.
  const int fd = ::open((folder / name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // Asks about the open descriptor and not the path, so the file checked is the file sent even if
  // the name is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  MHD_Response* response = MHD_create_response_from_fd(static_cast<std::size_t>(info.st_size), fd);
  // The response owns the descriptor once it exists and closes it when destroyed; without a
  // response it has to be closed here.
  if (!response) ::close(fd);
  Reply reply(MHD_HTTP_OK, response);
  return std::move(reply.header(MHD_HTTP_HEADER_CONTENT_TYPE, "application/octet-stream"));
}

Result<Version> current_version(std::string_view query) {
  const auto text = query_value(query, "current_version");
  const auto version = Version::parse(text);
  if (!version) return fail(fmt::format("invalid current_version \"{}\"", text));
  return *version;
}

}  // namespace

// One object shared by the connection threads. It keeps its own copy of the options but only a
// reference to the recognizer, which must therefore outlive the service.
class Service::Routes {
 public:
  Routes(const ServiceOptions& options, Recognizer& recognizer)
      : options_(options),
        releases_(options.releases.value_or(std::filesystem::path())),
        recognizer_(recognizer) {}

  // The answer when it is known from the head alone; none when the body is needed.
  std::optional<Reply> begin(MHD_Connection* connection, std::string_view method,
                             Exchange& exchange) {
    const auto target = split_target(exchange.raw_target);
    if (method == MHD_HTTP_METHOD_POST && target.path == kTranscribePath)
      return begin_upload(connection, exchange);
    if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD)
      return error_reply(MHD_HTTP_NOT_FOUND, "no such endpoint");
    if (target.path == kCheckPath) return with_origin(connection, check_update(target.query));
    if (target.path == kChangelogPath) return with_origin(connection, changelog(target.query));
    if (options_.releases && target.path.starts_with(kDownloadPrefix)) {
      auto file =
          release_file_reply(*options_.releases, target.path.substr(kDownloadPrefix.size()));
      if (!file) return error_reply(MHD_HTTP_NOT_FOUND, "no such file");
      return file;
    }
    return error_reply(MHD_HTTP_NOT_FOUND, "no such endpoint");
  }

  // The answer once the whole body has arrived.
  Reply finish(Exchange& exchange) {
    const auto start = std::chrono::steady_clock::now();
    const auto audio = accepted_audio(exchange);
    if (!audio) return error_reply(MHD_HTTP_BAD_REQUEST, audio.error());
    // Comes after the audio checks, so a bad upload gets its 400 even with a given reply; the
    // recognizer is not run.
    if (options_.transcription_reply) {
      std::fprintf(stderr, "transcribe: device=%s samples=%zu answered with the given reply\n",
                   printable(exchange.device_id).c_str(), audio->samples.size());
      return bytes_reply(MHD_HTTP_OK, *options_.transcription_reply, "application/json");
    }
    const auto text = recognizer_.recognize(audio->samples);
    if (!text) return error_reply(MHD_HTTP_INTERNAL_SERVER_ERROR, text.error());
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "transcribe: device=%s samples=%zu ms=%.1f text=\"%s\"\n",
                 printable(exchange.device_id).c_str(), audio->samples.size(), took.count(),
                 printable(*text).c_str());
    return json_reply(MHD_HTTP_OK, {{"text", *text}});
  }

 private:
  std::optional<Reply> begin_upload(MHD_Connection* connection, Exchange& exchange) {
    if (content_length(connection).value_or(0) > MAX_BODY_BYTES)
      return error_reply(MHD_HTTP_CONTENT_TOO_LARGE, "request body larger than 25 MiB");
    // The turn is stored even when refused, since its destructor knows whether there is something
    // to give back. A turn that was taken lasts through upload, decoding and the sending of the
    // answer.
    if (!exchange.turn.emplace(turns_))
      return error_reply(MHD_HTTP_SERVICE_UNAVAILABLE, "the recognizer is busy; try again");
    exchange.device_id = header_value(connection, "X-Device-Id");
    if (exchange.device_id.empty())
      return error_reply(MHD_HTTP_BAD_REQUEST, "missing X-Device-Id header");
    const auto type = header_value(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
    // The test keeps out URL-encoded forms, which the library's reader would accept as well. A
    // multipart type with no boundary leaves the reader null, and both cases end in the 400 below.
    if (starts_with_ignoring_case(type, "multipart/form-data"))
      exchange.form.reset(
          MHD_create_post_processor(connection, kFormBufferBytes, on_form_part, &exchange));
    if (!exchange.form)
      return error_reply(MHD_HTTP_BAD_REQUEST, "expected a multipart/form-data body");
    return std::nullopt;
  }

  Reply with_origin(MHD_Connection* connection, Reply reply) const {
    const auto origin = header_value(connection, "Origin");
    const auto& allowed = options_.allowed_origins;
    if (std::find(allowed.begin(), allowed.end(), origin) != allowed.end())
      reply.header("Access-Control-Allow-Origin", origin);
    // Sent for unlisted origins too, because the answer depends on that header and a cache must
    // not give one origin's answer to another.
    return std::move(reply.header("Vary", "Origin"));
  }

  Reply check_update(std::string_view query) const {
    if (!options_.releases) return empty_reply(MHD_HTTP_NO_CONTENT);
    const auto current = current_version(query);
    if (!current) return error_reply(MHD_HTTP_BAD_REQUEST, current.error());
    const auto newest = releases_.newest_after(*current);
    if (!newest) return error_reply(MHD_HTTP_INTERNAL_SERVER_ERROR, newest.error());
    if (!*newest) return empty_reply(MHD_HTTP_NO_CONTENT);
    return json_reply(MHD_HTTP_OK, newest->value());
  }

  Reply changelog(std::string_view query) const {
    if (!options_.releases) return json_reply(MHD_HTTP_OK, {{"releases", nlohmann::json::array()}});
    const auto current = current_version(query);
    if (!current) return error_reply(MHD_HTTP_BAD_REQUEST, current.error());
    const auto list = releases_.changelog_after(*current);
    if (!list) return error_reply(MHD_HTTP_INTERNAL_SERVER_ERROR, list.error());
    return json_reply(MHD_HTTP_OK, *list);
  }

  const ServiceOptions options_;
  const Releases releases_;
  Recognizer& recognizer_;
  // Starts with MAX_WAITING_TRANSCRIPTIONS turns; uploads beyond that get a 503 instead of piling
  // up audio in memory behind the decoder.
  std::counting_semaphore<> turns_{MAX_WAITING_TRANSCRIPTIONS};
};

namespace {

MHD_Result queue(MHD_Connection* connection, const Reply& reply) {
  if (!reply.response) return MHD_NO;  // out of memory: the connection is closed
  // The library takes its own reference, so the Reply may be destroyed right after.
  return MHD_queue_response(connection, reply.status, reply.response.get());
}

// Runs once the request line is read; what it returns becomes the context pointer of on_request. A
// failed allocation of the Exchange gives null, on which on_request has the connection closed.
void* start_exchange(void*, const char* uri, MHD_Connection*) {
  return new (std::nothrow) Exchange(uri);
}

// Also runs when a client breaks off, so the turn, the form reader and the audio are released in
// that case too.
void end_exchange(void*, MHD_Connection*, void** exchange, MHD_RequestTerminationCode) {
  delete static_cast<Exchange*>(*exchange);
  *exchange = nullptr;
}

void take_body(Exchange& exchange, const char* data, std::size_t size) {
  // An early answer can exist beside a form when an exception struck during the body; the rest of
  // the body is then dropped.
  if (exchange.early || exchange.malformed || !exchange.form) return;
  if (MHD_post_process(exchange.form.get(), data, size) != MHD_YES) exchange.malformed = true;
}

MHD_Result begin(Service::Routes& routes, MHD_Connection* connection, const char* method,
                 Exchange& exchange) {
  // A chunked body carries no length to hold against the limit.
  if (has_header(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING))
    return queue(connection,
                 error_reply(MHD_HTTP_LENGTH_REQUIRED, "a request body needs a Content-Length"));
  // A known answer waits for the end of the request, so that the connection may stay open.
  exchange.early = routes.begin(connection, method, exchange);
  return MHD_YES;
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char*, const char* method,
                      const char*, const char* data, std::size_t* size, void** context) {
  auto* exchange = static_cast<Exchange*>(*context);
  if (!exchange) return MHD_NO;
  auto& routes = *static_cast<Service::Routes*>(cls);
  // Exceptions derived from std::exception end here, because the caller is a C library that must
  // not be unwound through.
  try {
    if (!exchange->started) {
      exchange->started = true;
      return begin(routes, connection, method, *exchange);
    }
    // Zeroing size below tells the library that the piece is used up; otherwise it would offer the
    // same bytes again.
    if (*size > 0) {
      take_body(*exchange, data, *size);
      *size = 0;
      return MHD_YES;
    }
    if (exchange->early) return queue(connection, *exchange->early);
    return queue(connection, routes.finish(*exchange));
  } catch (const std::exception&) {
    if (data) {  // no answer may be queued while the body arrives
      exchange->early = error_reply(MHD_HTTP_INTERNAL_SERVER_ERROR, "internal error");
      *size = 0;
      return MHD_YES;
    }
    return queue(connection, error_reply(MHD_HTTP_INTERNAL_SERVER_ERROR, "internal error"));
  }
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped as well, so that an escape in the output always stands for one
    // byte: a newline gives \x0a, while the four typed characters \x0a give \x5cx0a.
    if (byte < 0x20 || byte >= 0x7F || c == '\\')
      out += fmt::format("\\x{:02x}", byte);
    else
      out += c;
  }
  return out;
}

bool is_plain_file_name(std::string_view name) {
  // The explicit length 3 keeps the NUL in the set; without it the set would end before the NUL.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Service::Service(std::unique_ptr<Routes> routes) : routes_(std::move(routes)) {}

Service::~Service() {
  // Runs before routes_ is destroyed and stops the threads that use it. The pointer is null when
  // the daemon did not start.
  if (daemon_) MHD_stop_daemon(daemon_);
}

Result<std::unique_ptr<Service>> Service::start(int listen_fd, const ServiceOptions& options,
                                                Recognizer& recognizer,
                                                const std::optional<TlsKeys>& tls) {
  // Built before the daemon, because requests may come in on other threads before MHD_start_daemon
  // has returned, and they need the routes.
  std::unique_ptr<Service> service(new Service(std::make_unique<Routes>(options, recognizer)));
  std::vector<MHD_OptionItem> settings = {
      {MHD_OPTION_LISTEN_SOCKET, listen_fd, nullptr},
      {MHD_OPTION_CONNECTION_LIMIT, MAX_CONNECTIONS, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, MAX_REQUEST_HEAD_BYTES, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(IDLE_TIMEOUT.count()), nullptr},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&start_exchange), nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&end_exchange), nullptr},
  };
  // A thread per connection lets one request block on the decoder while others are still served.
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
  if (tls) {
    flags |= MHD_USE_TLS;
    settings.push_back(
        {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tls->certificate_pem.c_str())});
    settings.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(tls->key_pem.c_str())});
  }
  // Ends this array; the MHD_OPTION_END in the call below ends the argument list.
  settings.push_back({MHD_OPTION_END, 0, nullptr});
  // The port argument of 0 has no effect, as the settings supply a socket that is already
  // listening.
  service->daemon_ =
      MHD_start_daemon(flags, 0, nullptr, nullptr, &on_request, service->routes_.get(),
                       MHD_OPTION_ARRAY, settings.data(), MHD_OPTION_END);
  if (!service->daemon_) {
    ::close(listen_fd);
    return fail(tls ? "cannot start the server: check the TLS certificate and key"
                    : "cannot start the server");
  }
  return service;
}

}  // namespace larkscrib::backend
