#include "update/updater.h"

#include <fmt/format.h>

#include "platform/update_installer.h"

namespace larkscrib::update {

constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

Platform running_platform() {
#ifdef _WIN32
  return {"windows", "x86_64"};
#else
  return {"linux", "x86_64"};
#endif
}

Result<std::unique_ptr<Updater>> Updater::create(
    UpdaterSettings settings, std::shared_ptr<HttpsFetcher> fetcher,
    std::shared_ptr<platform::UpdateInstaller> installer) {
  if (settings.endpoints.empty()) return fail("no updater endpoint is configured");
  for (const auto& endpoint : settings.endpoints)
    if (!is_https(endpoint)) return fail(std::string(kInsecureEndpoint));
  auto key = parse_minisign_public_key(settings.pubkey);
  if (!key) return fail(fmt::format("the updater public key is unusable: {}", key.error()));
  return std::unique_ptr<Updater>(
      new Updater(std::move(settings), *key, std::move(fetcher), std::move(installer)));
}

Updater::Updater(UpdaterSettings settings, MinisignPublicKey key,
                 std::shared_ptr<HttpsFetcher> fetcher,
                 std::shared_ptr<platform::UpdateInstaller> installer)
    : settings_(std::move(settings)),
      key_(key),
      fetcher_(std::move(fetcher)),
      installer_(std::move(installer)) {}

// The endpoints are asked in order; the first that answers decides, the last failure is told.
Result<std::optional<Release>> Updater::check() {
  std::string last_error;
  for (const auto& endpoint : settings_.endpoints) {
    auto answer = check_endpoint(endpoint);
    if (answer) return answer;
    last_error = answer.error();
  }
  return fail(last_error);
}

Result<std::optional<Release>> Updater::check_endpoint(const std::string& endpoint) {
  const auto address = fill_endpoint(endpoint, settings_.current_version, settings_.platform);
  auto reply = fetcher_->get(address, kMaxManifestBytes);
  if (!reply) return fail(reply.error());
  if (reply->status == 204) return std::optional<Release>();
  if (reply->status != 200)
    return fail(fmt::format("the update endpoint answered HTTP status {}", reply->status));
  auto release = parse_manifest(reply->body, settings_.platform);
  if (!release) return fail(release.error());
  auto order = compare_versions(release->version, settings_.current_version);
  if (!order) return fail(order.error());
  if (*order <= 0) return std::optional<Release>();
  return std::optional<Release>(std::move(*release));
}

Result<void> Updater::download_and_install(const Release& release) {
  if (!is_https(release.url))
    return fail(fmt::format("the package address is not https: {}", release.url));
  auto reply = fetcher_->get(release.url, kMaxPackageBytes);
  if (!reply) return fail(reply.error());
  if (reply->status != 200)
    return fail(fmt::format("the package download answered HTTP status {}", reply->status));
  auto verified = verify_minisign(key_, release.signature, reply->body);
  if (!verified) return fail(fmt::format("the package was refused: {}", verified.error()));
  return installer_->install(reply->body);
}

}  // namespace larkscrib::update
