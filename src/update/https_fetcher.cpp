#include "update/https_fetcher.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace larkscrib::embedded {
extern const std::string_view updater_authority;
}

namespace larkscrib::update {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;  // a transfer slower than 1 byte/s for this long is dropped
constexpr long kMaxRedirects = 5;

// Where a body goes: kept in memory, or written to a file as it arrives.
struct Sink {
  std::string body;
  std::FILE* file = nullptr;
  std::size_t received = 0;
  std::size_t limit = 0;
  bool overflowed = false;
  int write_error = 0;  // errno of a failed write
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (sink.received + bytes > sink.limit) {
    sink.overflowed = true;
    return 0;  // ends the transfer
  }
  sink.received += bytes;
  if (!sink.file) {
    sink.body.append(data, bytes);
  } else if (std::fwrite(data, 1, bytes, sink.file) != bytes) {
    sink.write_error = errno ? errno : EIO;
    return 0;
  }
  return bytes;
}

class CurlFetcher final : public HttpsFetcher {
 public:
  explicit CurlFetcher(std::string authority_pem) : authority_(std::move(authority_pem)) {}

  Result<HttpsReply> get(const std::string& url, std::size_t limit) override {
    Sink sink;
    sink.limit = limit;
    auto status = perform(url, sink);
    if (!status) return fail(status.error());
    return HttpsReply{*status, std::move(sink.body)};
  }

  Result<long> download(const std::string& url, std::size_t limit, std::FILE* into) override {
    Sink sink;
    sink.limit = limit;
    sink.file = into;
    return perform(url, sink);
  }

 private:
  Result<long> perform(const std::string& url, Sink& sink) {
    const std::size_t limit = sink.limit;
    static std::once_flag once;
    static CURLcode global = CURLE_OK;
    std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK)
      return fail(fmt::format("HTTP client error: {}", curl_easy_strerror(global)));
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return fail("HTTP client error: cannot create a transfer handle");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Accept: application/json, application/octet-stream"),
        curl_slist_free_all);

    char detail[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!authority_.empty()) {
      curl_blob blob{authority_.data(), authority_.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);

    const CURLcode code = curl_easy_perform(h);
    if (sink.overflowed || code == CURLE_FILESIZE_EXCEEDED)
      return fail(fmt::format("the answer from {} is larger than {} bytes ({} MiB)", url, limit,
                              limit / (1024 * 1024)));
    if (sink.write_error)
      return fail(fmt::format("the answer from {} cannot be written: {}", url,
                              std::strerror(sink.write_error)));
    if (code != CURLE_OK)
      return fail(fmt::format("request to {} failed: {}", url,
                              detail[0] ? detail : curl_easy_strerror(code)));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  std::string authority_;
};

}  // namespace

std::string_view configured_authority() { return embedded::updater_authority; }

std::shared_ptr<HttpsFetcher> make_https_fetcher(std::string authority_pem) {
  return std::make_shared<CurlFetcher>(std::move(authority_pem));
}

}  // namespace larkscrib::update
