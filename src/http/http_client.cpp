/*
 * Performs one HTTP exchange with libcurl and sorts its outcome into a Failure. The handles are
 * built first, then the options are set, and the transfer runs until it ends or a stop is
 * requested. Meanwhile the callbacks write into a Progress owned by perform, and the reasons they
 * leave there outrank curl's code, which would only report a failed write. curl holds pointers to
 * the Progress, the error buffer and parts of the request, so these must live until the transfer
 * is over.
 */
#include "http/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace larkscrib::http {
namespace {

// The clean-up function is part of the deleter's type, so the pointers need no room for it;
// unique_ptr calls it only for a non-null handle.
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

// One exchange's handles; the transfer handle is released before the lists it uses.
struct Transfer {
  // Members are destroyed in reverse order of declaration, so `easy` has to stay last.
  Mime form;
  Headers headers;
  Easy easy;
};

Result<void> add_part(curl_mime* mime, const FormPart& field) {
  curl_mimepart* part = curl_mime_addpart(mime);
  if (!part) return fail("MIME error: cannot add a form part");
  // Each step runs only while the code is CURLE_OK, so the first error is the one reported. The
  // explicit size lets data with zero bytes through.
  CURLcode code = curl_mime_name(part, field.name.c_str());
  if (code == CURLE_OK) code = curl_mime_data(part, field.data.data(), field.data.size());
  if (code == CURLE_OK && !field.filename.empty())
    code = curl_mime_filename(part, field.filename.c_str());
  if (code == CURLE_OK && !field.type.empty()) code = curl_mime_type(part, field.type.c_str());
  if (code != CURLE_OK) return fail(fmt::format("MIME error: {}", curl_easy_strerror(code)));
  return {};
}

Result<Transfer> prepare(const Request& request) {
  if (auto ready = init(); !ready) return fail(ready.error());
  Transfer transfer;
  transfer.easy.reset(curl_easy_init());
  if (!transfer.easy) return fail("HTTP client error: cannot create a transfer handle");
  if (!request.form.empty()) {
    // The form is created for this transfer handle, so the handle has to exist first.
    transfer.form.reset(curl_mime_init(transfer.easy.get()));
    if (!transfer.form) return fail("MIME error: cannot create the form");
    for (const auto& part : request.form) {
      if (auto added = add_part(transfer.form.get(), part); !added) return fail(added.error());
    }
  }
  for (const auto& line : request.headers) {
    // On failure this returns null and leaves the old list as it was, still owned by `headers`.
    curl_slist* longer = curl_slist_append(transfer.headers.get(), line.c_str());
    if (!longer) return fail("HTTP client error: cannot build the request headers");
    // The new head leads the same nodes, so ownership is given up first; reset alone would free
    // the list just extended.
    transfer.headers.release();
    transfer.headers.reset(longer);
  }
  return transfer;
}

// What the callbacks gather while the transfer runs.
struct Progress {
  CURL* easy = nullptr;
  const Request* request = nullptr;
  Response* response = nullptr;
  std::size_t received = 0;
  bool too_large = false;
  bool sink_refused = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& progress = *static_cast<Progress*>(user);
  Response& response = *progress.response;
  const std::string_view line(data, size * count);
  // Each reply in a chain, such as a redirect and its target, opens with a status line, so
  // completeness starts over.
  if (line.starts_with("HTTP/")) response.headers_complete = false;
  if (line == "\r\n" || line == "\n") {
    curl_easy_getinfo(progress.easy, CURLINFO_RESPONSE_CODE, &response.status);
    // A 1xx reply also ends with an empty line but is not the answer: with 100 followed by 200,
    // the flag becomes true only at the second.
    response.headers_complete = response.status >= 200;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& progress = *static_cast<Progress*>(user);
  const std::size_t bytes = size * count;
  // `received` never passes max_body, so the subtraction cannot wrap, whereas adding `bytes` first
  // could. With a limit of 10 and 8 received, a chunk of 2 is taken and one of 3 is refused whole.
  if (bytes > progress.request->max_body - progress.received) {
    progress.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  progress.received += bytes;
  if (!progress.request->on_body) {
    progress.response->body.append(data, bytes);
  } else if (!progress.request->on_body(std::string_view(data, bytes))) {
    progress.sink_refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

void configure(const Transfer& transfer, const Request& request, Progress& progress, char* detail) {
  CURL* easy = transfer.easy.get();
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  // Otherwise a 3xx reply is itself the response, as curl follows no redirects by default.
  if (request.max_redirects > 0) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_protocols.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.authority_pem.empty()) {
    // Not copied: the request outlives the transfer.
    curl_blob blob{const_cast<char*>(request.authority_pem.data()), request.authority_pem.size(),
                   CURL_BLOB_NOCOPY};
    // curl copies the small blob structure during this call, so the local may go; only the
    // certificate bytes are referenced.
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (transfer.form) curl_easy_setopt(easy, CURLOPT_MIMEPOST, transfer.form.get());
  if (transfer.headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
  if (request.timeout.count() > 0)
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(request.connect_timeout.count()));
  if (request.stall_timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(request.stall_timeout.count()));
  }
  // Acts on the declared length; on_body counts what really arrives, which also covers a reply
  // that declares none.
  if (request.refuse_declared_oversize) {
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  }
  // Keeps curl from using signals for its timeouts, which does not suit a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &progress);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &progress);
}

// Runs the transfer through a multi handle so that a stop request can wake the wait at once.
CURLcode run(CURL* easy, std::stop_token stop) {
  Multi multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  // Declared after `multi`, so it is destroyed first, and its destructor waits for a wake-up
  // running on another thread: the handle cannot be freed under it. If a stop was already
  // requested, the wake-up runs right here.
  std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
  // Stays in place when a stop breaks the loop, which classify then reports as stopped.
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
    // A stop that arrives between this test and the poll is not lost, because curl_multi_wakeup
    // makes the next poll return at once. The 1000 ms are only an upper bound for one wait.
    if (stop.stop_requested()) break;
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  // Detached before the multi handle is cleaned up; perform still reads the status from the
  // transfer handle.
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

Failure classify(CURLcode code, const Progress& progress, bool stopped) {
  // The flags come before the code because a callback that ends the transfer shows up there only
  // as a write error.
  if (progress.too_large || code == CURLE_FILESIZE_EXCEEDED) return Failure::too_large;
  if (progress.sink_refused) return Failure::sink_refused;
  switch (code) {
    case CURLE_OK:
      return Failure::none;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::timed_out;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return Failure::cannot_connect;
    case CURLE_ABORTED_BY_CALLBACK:
      // A stop that arrives after the transfer has completed changes nothing: the code is then
      // CURLE_OK.
      return stopped ? Failure::stopped : Failure::other;
    default:
      return Failure::other;
  }
}

}  // namespace

Result<void> init() {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  // Threads that arrive during the set-up wait here, so none reads `global` before it is final.
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK)
    return fail(fmt::format("HTTP client error: {}", curl_easy_strerror(global)));
  return {};
}

Result<Response> perform(const Request& request, std::stop_token stop) {
  auto transfer = prepare(request);
  if (!transfer) return fail(transfer.error());
  Response response;
  Progress progress{transfer->easy.get(), &request, &response};
  // Zeroed because curl may fail without writing a detail; the empty text then selects the code's
  // general description.
  char detail[CURL_ERROR_SIZE] = {};
  configure(*transfer, request, progress, detail);
  const CURLcode code = run(transfer->easy.get(), stop);
  response.failure = classify(code, progress, stop.stop_requested());
  if (code != CURLE_OK) {
    response.detail = detail[0] != '\0' ? std::string(detail) : curl_easy_strerror(code);
  } else {
    // After a failure the status stays as on_header last saw it, so a body broken off halfway
    // still comes with its reply's status.
    curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &response.status);
  }
  return response;
}

}  // namespace larkscrib::http
