#include "transcription/request.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/utf8.h"
#include "transcription/clean_text.h"
#include "transcription/read_file.h"

namespace larkscrib {
namespace {

template <auto release>
struct Deleter {
  template <class T>
  void operator()(T* handle) const {
    release(handle);
  }
};
using Easy = std::unique_ptr<CURL, Deleter<curl_easy_cleanup>>;
using Multi = std::unique_ptr<CURLM, Deleter<curl_multi_cleanup>>;
using Mime = std::unique_ptr<curl_mime, Deleter<curl_mime_free>>;
using Headers = std::unique_ptr<curl_slist, Deleter<curl_slist_free_all>>;

Result<Easy> make_client() {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK)
    return fail(fmt::format("HTTP client error: {}", curl_easy_strerror(global)));
  Easy easy(curl_easy_init());
  if (!easy) return fail("HTTP client error: cannot create a transfer handle");
  return easy;
}

Result<std::string> read_audio(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail(fmt::format("Failed to read audio: {}", bytes.error()));
  return bytes;
}

Result<void> add_part(curl_mime* mime, const char* name, std::string_view value,
                      const char* filename = nullptr, const char* type = nullptr) {
  curl_mimepart* part = curl_mime_addpart(mime);
  if (!part) return fail("MIME error: cannot add a form part");
  CURLcode code = curl_mime_name(part, name);
  if (code == CURLE_OK) code = curl_mime_data(part, value.data(), value.size());
  if (code == CURLE_OK && filename) code = curl_mime_filename(part, filename);
  if (code == CURLE_OK && type) code = curl_mime_type(part, type);
  if (code != CURLE_OK) return fail(fmt::format("MIME error: {}", curl_easy_strerror(code)));
  return {};
}

// The parts in the order the backend expects; optional ones are left out, never sent empty.
Result<Mime> build_form(CURL* easy, const std::string& audio, const TranscriptionRequest& request) {
  Mime mime(curl_mime_init(easy));
  if (!mime) return fail("MIME error: cannot create the form");
  auto added = add_part(mime.get(), "audio_file", audio, "audio.wav", "audio/wav");
  if (added) added = add_part(mime.get(), "language", request.language);
  if (added && request.strict_language) added = add_part(mime.get(), "strict_language", "true");
  if (added && !request.initial_prompt.empty())
    added = add_part(mime.get(), "initial_prompt", request.initial_prompt);
  if (!added) return fail(added.error());
  return mime;
}

std::string transcribe_address(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}{}", base, TRANSCRIBE_PATH);
}

// A header value with a line break would smuggle further headers into the request.
bool is_valid_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct Reply {
  CURL* easy = nullptr;
  long status = 0;
  bool headers_complete = false;  // a final (non-1xx) status and all its headers arrived
  bool too_large = false;         // the body went past MAX_REPLY_BYTES and was cut there
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reply = *static_cast<Reply*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) reply.headers_complete = false;
  if (line == "\r\n" || line == "\n") {
    curl_easy_getinfo(reply.easy, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.headers_complete = reply.status >= 200;
  }
  return size * count;
}

// Keeps at most MAX_REPLY_BYTES; a longer body ends the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reply = *static_cast<Reply*>(user);
  const std::size_t bytes = size * count;
  if (reply.body.size() + bytes > MAX_REPLY_BYTES) {
    reply.body.append(data, MAX_REPLY_BYTES - reply.body.size());
    reply.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  reply.body.append(data, bytes);
  return bytes;
}

// Runs the transfer through a multi handle so that a stop request can wake the wait at once.
CURLcode perform(CURL* easy, std::stop_token stop) {
  Multi multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int queued = 0;
      if (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued);
          msg && msg->msg == CURLMSG_DONE)
        result = msg->data.result;
      break;
    }
    if (stop.stop_requested()) break;
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return true;
    default:
      return false;
  }
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

std::string describe(CURLcode code, const char* detail) {
  return detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
}

// Owns one request's handles; the transfer handle is released before the buffers it uses.
struct Transfer {
  Mime form;
  Headers headers;
  Easy easy;
};

Result<Transfer> prepare(const TranscriptionRequest& request) {
  Transfer transfer;
  auto client = make_client();
  if (!client) return fail(client.error());
  transfer.easy = std::move(client).value();

  const auto audio = read_audio(request.wav_path);
  if (!audio) return fail(audio.error());
  auto form = build_form(transfer.easy.get(), *audio, request);
  if (!form) return fail(form.error());
  transfer.form = std::move(form).value();

  const auto device_id = request.device_id();
  if (!device_id) return fail(fmt::format("Failed to resolve device id: {}", device_id.error()));
  if (!is_valid_header_value(*device_id))
    return fail("Backend request failed: the device id is not a valid header value");
  transfer.headers.reset(
      curl_slist_append(nullptr, fmt::format("X-Device-Id: {}", *device_id).c_str()));
  // Without this, curl waits for a "100 Continue" before sending a large recording.
  if (transfer.headers)
    transfer.headers.reset(curl_slist_append(transfer.headers.release(), "Expect:"));
  if (!transfer.headers) return fail("HTTP client error: cannot build the request headers");
  return transfer;
}

void configure(const Transfer& transfer, const std::string& address, std::chrono::seconds timeout,
               Reply& reply, char* detail) {
  CURL* easy = transfer.easy.get();
  curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer.form.get());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count() * 1000));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
}

Result<std::string> interpret(CURLcode code, const char* detail, const Reply& reply,
                              const TranscriptionRequest& request) {
  // The time limit and a stop cover the whole exchange, the reply's body included.
  if (code == CURLE_OPERATION_TIMEDOUT)
    return fail(fmt::format("Backend request timed out ({}s)", request.timeout.count()));
  if (code != CURLE_OK && (!reply.headers_complete || code == CURLE_ABORTED_BY_CALLBACK)) {
    if (is_connect_failure(code))
      return fail(fmt::format("Cannot connect to backend at {}. Is it running?", request.base_url));
    return fail(fmt::format("Backend request failed: {}", describe(code, detail)));
  }
  const bool success = reply.status >= 200 && reply.status <= 299;
  if (success && reply.too_large) {
    return fail(fmt::format("Invalid JSON from backend: the reply is larger than {} MiB",
                            MAX_REPLY_BYTES / (1024 * 1024)));
  }
  if (success && code != CURLE_OK)
    return fail(fmt::format("Invalid JSON from backend: {}", describe(code, detail)));
  // A body that could not be read in full is reported as empty, not as a fragment; one cut at
  // the size limit shows its start like any long body.
  const bool whole = code == CURLE_OK || reply.too_large;
  return read_reply(reply.status, whole ? std::string_view(reply.body) : std::string_view());
}

}  // namespace

Result<std::string> read_reply(long status, std::string_view body) {
  // Cut at the size limit, an error body may end inside a character: only the start is shown.
  const bool success = status >= 200 && status <= 299;
  if (!utf8::is_valid(success ? body : utf8::take_scalars(body, MAX_ERROR_BODY_CHARS))) {
    if (success) return fail("Invalid JSON from backend: the reply is not UTF-8 text");
    return fail(fmt::format("Backend error (HTTP {} {}): the reply is not UTF-8 text", status,
                            reason_phrase(status)));
  }
  if (!success) {
    const auto shown = utf8::take_scalars(body, MAX_ERROR_BODY_CHARS);
    return fail(fmt::format("Backend error (HTTP {} {}): {}{}", status, reason_phrase(status),
                            shown, shown.size() < body.size() ? "…" : ""));
  }
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    // The reader quotes the bytes it stopped at, which may be part of a character.
    return fail(fmt::format("Invalid JSON from backend: {}", clean_transcription(e.what())));
  }
  const auto text = reply.is_object() ? reply.find("text") : reply.end();
  if (text == reply.end() || !text->is_string()) return fail("Empty transcription from backend");
  // Cleaned once here, so that the clipboard, the paste, the notification, the pages and the
  // history all get the same text.
  const std::string clean = clean_transcription(text->get_ref<const std::string&>());
  const auto trimmed = utf8::trim(clean);
  if (trimmed.empty()) return fail("Empty transcription from backend");
  return std::string(trimmed);
}

Result<std::string> request_transcription(const TranscriptionRequest& request,
                                          std::stop_token stop) {
  auto transfer = prepare(request);
  if (!transfer) return fail(transfer.error());
  Reply reply;
  reply.easy = transfer->easy.get();
  char detail[CURL_ERROR_SIZE] = {};
  configure(*transfer, transcribe_address(request.base_url), request.timeout, reply, detail);
  const CURLcode code = perform(transfer->easy.get(), stop);
  return interpret(code, detail, reply, request);
}

}  // namespace larkscrib
