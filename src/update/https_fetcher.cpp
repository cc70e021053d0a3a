/*
 * Fetches update data over HTTPS, either into memory or straight into a file that the caller has
 * opened. Both ways go through one private function, which applies the same trust, timeouts,
 * redirect rules and size limit and words the transport errors. The HTTP status is handed back
 * without being judged here, so callers have to check it.
 */
#include "update/https_fetcher.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "http/http_client.h"

namespace larkscrib::embedded {
extern const std::string_view updater_authority;
}

namespace larkscrib::update {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 30s;
constexpr auto kStallTime = 60s;  // a transfer slower than 1 byte/s for this long is dropped
constexpr long kMaxRedirects = 5;

class CurlFetcher final : public HttpsFetcher {
 public:
  explicit CurlFetcher(std::string authority_pem) : authority_(std::move(authority_pem)) {}

  // Passes no sink, so the body is taken from the reply itself.
  Result<HttpsReply> get(const std::string& url, std::size_t limit) override {
    auto reply = perform(url, limit, {});
    if (!reply) return fail(reply.error());
    return HttpsReply{reply->status, std::move(reply->body)};
  }

  // Each piece of the body goes to `into` as it arrives. The file stays the caller's: it is not
  // rewound, flushed or closed here, and after a failure it may hold part of the answer.
  Result<long> download(const std::string& url, std::size_t limit, std::FILE* into) override {
    int write_error = 0;  // errno of a failed write
    auto reply = perform(url, limit, [into, &write_error](std::string_view data) {
      if (std::fwrite(data.data(), 1, data.size(), into) == data.size()) return true;
      // Copied at once, since later library calls may change errno; EIO stands in when the short
      // write left it at zero.
      write_error = errno ? errno : EIO;
      return false;
    });
    if (!reply) return fail(reply.error());
    // A refused sink comes back as a reply, not an error, because the cause is known here in
    // `write_error`.
    if (reply->failure == http::Failure::sink_refused)
      return fail(
          fmt::format("the answer from {} cannot be written: {}", url, std::strerror(write_error)));
    return reply->status;
  }

 private:
  // The reply, or the failure that every fetch words alike; a refused sink is the caller's.
  Result<http::Response> perform(const std::string& url, std::size_t limit,
                                 std::function<bool(std::string_view)> on_body) {
    // Redirects are held to https as well, so an https address cannot lead on to a plain http one.
    const http::Request request{.url = url,
                                .protocols = "https",
                                .max_redirects = kMaxRedirects,
                                .redirect_protocols = "https",
                                .headers = {"Accept: application/json, application/octet-stream"},
                                .authority_pem = authority_,
                                .connect_timeout = kConnectTimeout,
                                .stall_timeout = kStallTime,
                                .max_body = limit,
                                .refuse_declared_oversize = true,
                                .on_body = std::move(on_body)};
    auto reply = http::perform(request);
    if (!reply) return fail(reply.error());
    switch (reply->failure) {
      case http::Failure::none:
      case http::Failure::sink_refused:
        return reply;
      // The MiB figure is rounded down: a limit of 1,500,000 bytes is reported as 1 MiB.
      case http::Failure::too_large:
        return fail(fmt::format("the answer from {} is larger than {} bytes ({} MiB)", url, limit,
                                limit / (1024 * 1024)));
      default:
        return fail(fmt::format("request to {} failed: {}", url, reply->detail));
    }
  }

  std::string authority_;
};

}  // namespace

std::string_view configured_authority() { return embedded::updater_authority; }

std::shared_ptr<HttpsFetcher> make_https_fetcher(std::string authority_pem) {
  return std::make_shared<CurlFetcher>(std::move(authority_pem));
}

}  // namespace larkscrib::update
