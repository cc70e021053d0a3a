/*
 * Uploads one recording and turns whatever comes back into either the recognised text or a message
 * for the user. request_transcription gathers the audio and the device id, builds the form and
 * performs the exchange. interpret then sorts out transfer failures, and read_reply judges the
 * status and body of what is left. Each step returns early with its error, so nothing is sent
 * unless the file was read and the device id is usable as a header.
 */
#include "transcription/request.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "http/http_client.h"
#include "transcription/clean_text.h"
#include "transcription/read_file.h"

namespace larkscrib {
namespace {

Result<std::string> read_audio(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail(fmt::format("Failed to read audio: {}", bytes.error()));
  return bytes;
}

// The parts in the order the backend expects; optional ones are left out, never sent empty.
std::vector<http::FormPart> form_parts(const std::string& audio,
                                       const TranscriptionRequest& request) {
  // The file name sent is fixed, whatever the recording is called on disk. The language part goes
  // out as given, while a false strict_language is expressed by leaving its part out.
  std::vector<http::FormPart> parts{{"audio_file", audio, "audio.wav", "audio/wav"},
                                    {"language", request.language, "", ""}};
  if (request.strict_language) parts.push_back({"strict_language", "true", "", ""});
  if (!request.initial_prompt.empty())
    parts.push_back({"initial_prompt", request.initial_prompt, "", ""});
  return parts;
}

// TRANSCRIBE_PATH begins with a slash, so all trailing ones are removed from the base first:
// "base//" and "base" both give "base/api/v1/asr/transcribe".
std::string transcribe_address(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}{}", base, TRANSCRIBE_PATH);
}

// A header value with a line break would smuggle further headers into the request.
bool is_valid_header_value(std::string_view value) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it and only CR and LF would be found.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Used only to word error messages; no decision depends on it. A code without a case, such as 306
// or 599, gets the default text. The views point at string literals, so they stay valid after the
// return.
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

// The order of the tests decides which message wins. A timeout is reported as such even when the
// headers had already arrived, and a reply gets as far as read_reply only if its status can be
// relied on.
Result<std::string> interpret(const http::Response& reply, const TranscriptionRequest& request) {
  using http::Failure;
  // The time limit and a stop cover the whole exchange, the reply's body included.
  if (reply.failure == Failure::timed_out)
    return fail(fmt::format("Backend request timed out ({}s)", request.timeout.count()));
  // Once the headers are complete, a failure other than a stop does not end here: the status is
  // known by then and tells the user more than the transfer error, so the tests below deal with
  // it.
  if (reply.failure != Failure::none &&
      (!reply.headers_complete || reply.failure == Failure::stopped)) {
    if (reply.failure == Failure::cannot_connect)
      return fail(fmt::format("Cannot connect to backend at {}. Is it running?", request.base_url));
    return fail(fmt::format("Backend request failed: {}", reply.detail));
  }
  const bool success = reply.status >= 200 && reply.status <= 299;
  const bool too_large = reply.failure == Failure::too_large;
  // Must come before the general failure test below, which would also match an oversized reply but
  // report the transfer's detail instead of the limit. With MAX_REPLY_BYTES at 1048576 the message
  // says 1 MiB.
  if (success && too_large) {
    return fail(fmt::format("Invalid JSON from backend: the reply is larger than {} MiB",
                            MAX_REPLY_BYTES / (1024 * 1024)));
  }
  // Past this point a success status implies a complete body, so read_reply never parses a
  // truncated one as JSON.
  if (success && reply.failure != Failure::none)
    return fail(fmt::format("Invalid JSON from backend: {}", reply.detail));
  // A body that could not be read in full is reported as empty, not as a fragment; one cut at
  // the size limit shows its start like any long body.
  const bool whole = reply.failure == Failure::none || too_large;
  // A 500 whose body broke off is therefore shown as "Backend error (HTTP 500 Internal Server
  // Error): " with nothing after the colon.
  return read_reply(reply.status, whole ? std::string_view(reply.body) : std::string_view());
}

}  // namespace

Result<std::string> read_reply(long status, std::string_view body) {
  // Cut at the size limit, an error body may end inside a character: only the start is shown.
  const bool success = status >= 200 && status <= 299;
  // A success body is checked in full because all of it gets parsed; an error body is checked only
  // as far as it will be quoted, so bad bytes after the first 300 characters do not hide the
  // message.
  if (!utf8::is_valid(success ? body : utf8::take_scalars(body, MAX_ERROR_BODY_CHARS))) {
    if (success) return fail("Invalid JSON from backend: the reply is not UTF-8 text");
    return fail(fmt::format("Backend error (HTTP {} {}): the reply is not UTF-8 text", status,
                            reason_phrase(status)));
  }
  if (!success) {
    const auto shown = utf8::take_scalars(body, MAX_ERROR_BODY_CHARS);
    // Both sizes count bytes, so multi-byte characters do not disturb the comparison: an error
    // body of exactly 300 characters is shown without the ellipsis, one of 301 with it.
    return fail(fmt::format("Backend error (HTTP {} {}): {}{}", status, reason_phrase(status),
                            shown, shown.size() < body.size() ? "…" : ""));
  }
  nlohmann::json reply;
  try {
    // parse throws on malformed input, including an empty body; the catch turns that into an
    // ordinary error result.
    reply = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    // The reader quotes the bytes it stopped at, which may be part of a character.
    return fail(fmt::format("Invalid JSON from backend: {}", clean_transcription(e.what())));
  }
  // A reply that is an array or a bare string is mapped to end() as well, so a wrong shape, a
  // missing field and a non-string field share one error. The end test has to precede is_string,
  // since end() must not be dereferenced.
  const auto text = reply.is_object() ? reply.find("text") : reply.end();
  if (text == reply.end() || !text->is_string()) return fail("Empty transcription from backend");
  // Cleaned once here, so that the clipboard, the paste, the notification, the pages and the
  // history all get the same text.
  const std::string clean = clean_transcription(text->get_ref<const std::string&>());
  // Trimming follows cleaning because a removed control character can leave only whitespace
  // behind: a text of U+0001, a space and a line feed is cleaned to the last two and trimmed to
  // nothing, which counts as empty.
  const auto trimmed = utf8::trim(clean);
  if (trimmed.empty()) return fail("Empty transcription from backend");
  return std::string(trimmed);
}

Result<std::string> request_transcription(const TranscriptionRequest& request,
                                          std::stop_token stop) {
  if (auto ready = http::init(); !ready) return fail(ready.error());
  const auto audio = read_audio(request.wav_path);
  if (!audio) return fail(audio.error());
  // The function must be set, since calling an empty std::function throws.
  const auto device_id = request.device_id();
  if (!device_id) return fail(fmt::format("Failed to resolve device id: {}", device_id.error()));
  // Checked before the value is formatted into the X-Device-Id line, where a line break would
  // already be part of the header.
  if (!is_valid_header_value(*device_id))
    return fail("Backend request failed: the device id is not a valid header value");

  http::Request post{.url = transcribe_address(request.base_url),
                     .protocols = "http,https",
                     // Without "Expect:", curl waits for a "100 Continue" before sending a
                     // large recording.
                     .headers = {fmt::format("X-Device-Id: {}", *device_id), "Expect:"},
                     .form = form_parts(*audio, request),
                     .timeout = request.timeout,
                     .max_body = MAX_REPLY_BYTES};
  // There are two levels of failure: an error from perform itself is passed on unchanged, while a
  // transfer that went wrong is recorded inside the reply and worded by interpret.
  auto reply = http::perform(post, stop);
  if (!reply) return fail(reply.error());
  return interpret(*reply, request);
}

}  // namespace larkscrib
