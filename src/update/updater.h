#pragma once
// The updater: asks the configured endpoint for a newer release of the running platform,
// downloads its package, verifies its minisign signature and hands it to the installer.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace larkscrib::platform {
class UpdateInstaller;
}

namespace larkscrib::update {

inline constexpr std::size_t kMaxPackageBytes = 256 * 1024 * 1024;

struct HttpsReply {
  long status = 0;
  std::string body;
};

// GET over https only (redirects included), the certificate checked against the configured
// authority; a body over `limit` bytes fails the request.
class HttpsFetcher {
 public:
  virtual ~HttpsFetcher() = default;
  virtual Result<HttpsReply> get(const std::string& url, std::size_t limit) = 0;
  // The same, with the body written to `into` as it arrives instead of kept: yields the HTTP
  // status. What was written before a failure stays in the file.
  virtual Result<long> download(const std::string& url, std::size_t limit, std::FILE* into) = 0;
};

// The updater's view of what an update is and does, so that the flows can run over a fake.
class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  // An offered release newer than the running version, none, or the reason the check failed.
  virtual Result<std::optional<Release>> check() = 0;
  // Downloads, verifies and installs; nothing is installed unless the signature verifies and
  // its trusted comment names the release's version.
  virtual Result<void> download_and_install(const Release& release) = 0;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  std::string current_version;
  Platform platform;
};

class Updater final : public UpdateSource {
 public:
  // Fails when there is no endpoint, an endpoint is not https, or the key cannot be read.
  static Result<std::unique_ptr<Updater>> create(
      UpdaterSettings settings, std::shared_ptr<HttpsFetcher> fetcher,
      std::shared_ptr<platform::UpdateInstaller> installer);

  Result<std::optional<Release>> check() override;
  Result<void> download_and_install(const Release& release) override;

 private:
  Updater(UpdaterSettings settings, MinisignPublicKey key, std::shared_ptr<HttpsFetcher> fetcher,
          std::shared_ptr<platform::UpdateInstaller> installer);
  Result<std::optional<Release>> check_endpoint(const std::string& endpoint);

  UpdaterSettings settings_;
  MinisignPublicKey key_;
  std::shared_ptr<HttpsFetcher> fetcher_;
  std::shared_ptr<platform::UpdateInstaller> installer_;
};

// The running platform's names in manifests.
Platform running_platform();

// The version that a package signature's trusted comment names. The release tooling signs each
// package with its file name in the comment's "file:" field (tab-separated fields, as minisign
// writes them), "larkscrib-<version>.tar.gz"; none when the comment names no such file, or
// more than one.
std::optional<std::string> signed_package_version(std::string_view trusted_comment);

}  // namespace larkscrib::update
