#include "update/https_fetcher.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <mutex>

namespace larkscrib::embedded {
extern const std::string_view updater_authority;
}

namespace larkscrib::update {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;  // a transfer slower than 1 byte/s for this long is dropped
constexpr long kMaxRedirects = 5;

struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool overflowed = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (sink.body.size() + bytes > sink.limit) {
    sink.overflowed = true;
    return 0;  // ends the transfer
  }
  sink.body.append(data, bytes);
  return bytes;
}

class CurlFetcher final : public HttpsFetcher {
 public:
  explicit CurlFetcher(std::string authority_pem) : authority_(std::move(authority_pem)) {}

  Result<HttpsReply> get(const std::string& url, std::size_t limit) override {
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

    Sink sink;
    sink.limit = limit;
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
      return fail(fmt::format("the answer from {} is larger than {} bytes", url, limit));
    if (code != CURLE_OK)
      return fail(fmt::format("request to {} failed: {}", url,
                              detail[0] ? detail : curl_easy_strerror(code)));
    HttpsReply reply;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(sink.body);
    return reply;
  }

 private:
  std::string authority_;
};

}  // namespace

std::string_view configured_authority() { return embedded::updater_authority; }

std::shared_ptr<HttpsFetcher> make_https_fetcher(std::string authority_pem) {
  return std::make_shared<CurlFetcher>(std::move(authority_pem));
}

}  // namespace larkscrib::update
