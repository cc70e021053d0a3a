/*
 * Checks endpoints for a newer release and installs a chosen one. Updater::create validates the
 * settings before an object exists, so the other methods can rely on having endpoints, all of them
 * https, and a parsed key. A check fetches and compares manifests; an installation streams the
 * package to a file, verifies its signature and signed version, and only then calls the installer.
 * No result is kept between the two, so the caller passes the release back in. Both run
 * synchronously and block their thread.
 */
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
  // With an empty list, check() would never enter its loop and would fail with an empty message.
  if (settings.endpoints.empty()) return fail("no updater endpoint is configured");
  // One endpoint that is not https rejects the whole configuration, even when the others are
  // valid.
  for (const auto& endpoint : settings.endpoints)
    if (!is_https(endpoint)) return fail(std::string(kInsecureEndpoint));
  auto key = parse_minisign_public_key(settings.pubkey);
  if (!key) return fail(fmt::format("the updater public key is unusable: {}", key.error()));
  // The constructor is private, which std::make_unique cannot call, hence the plain new.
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
    // "No newer release" is an answer too: it ends the search, and later endpoints are not asked.
    // Only an error moves on to the next one.
    if (answer) return answer;
    last_error = answer.error();
  }
  return fail(last_error);
}

Result<std::optional<Release>> Updater::check_endpoint(const std::string& endpoint) {
  const auto address = fill_endpoint(endpoint, settings_.current_version, settings_.platform);
  auto reply = fetcher_->get(address, kMaxManifestBytes);
  if (!reply) return fail(reply.error());
  // HTTP 204 means no update: a successful Result holding an empty optional, unlike the failure
  // returned for other statuses.
  if (reply->status == 204) return std::optional<Release>();
  if (reply->status != 200)
    return fail(fmt::format("the update endpoint answered HTTP status {}", reply->status));
  auto release = parse_manifest(reply->body, settings_.platform);
  if (!release) return fail(release.error());
  auto order = compare_versions(release->version, settings_.current_version);
  if (!order) return fail(order.error());
  // An equal or older version is no update. Running 1.4.0, an offer of 1.4.0 compares as 0 and
  // gives none, while 1.5.0 is returned.
  if (*order <= 0) return std::optional<Release>();
  return std::optional<Release>(std::move(*release));
}

// Walks the tab-separated fields. For "timestamp:1\tfile:larkscrib-1.4.0.tar.gz" the first field
// is skipped and the second, stripped of prefix and suffix, yields "1.4.0".
std::optional<std::string> signed_package_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "file:", kPrefix = "larkscrib-", kSuffix = ".tar.gz";
  std::optional<std::string> version;
  int files = 0;
  while (true) {
    const auto tab = trusted_comment.find('\t');
    // Without a further tab, find gives npos and substr takes the whole rest, so the last field is
    // handled too before the loop ends.
    const std::string_view field = trusted_comment.substr(0, tab);
    if (field.starts_with(kField)) {
      // Counted before the name is examined, so a second file field makes the comment ambiguous
      // whatever it names.
      ++files;
      std::string_view name = field.substr(kField.size());
      // Prefix and suffix take 10 and 7 characters; requiring more than 17 rejects
      // "larkscrib-.tar.gz", whose version would be empty.
      if (name.starts_with(kPrefix) && name.ends_with(kSuffix) &&
          name.size() > kPrefix.size() + kSuffix.size()) {
        name.remove_prefix(kPrefix.size());
        name.remove_suffix(kSuffix.size());
        version = std::string(name);
      }
    }
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  if (files != 1) return std::nullopt;
  return version;
}

// The package goes to a private file as it arrives, is verified from there and installed from
// there: however large, it is never held in memory.
Result<void> Updater::download_and_install(const Release& release) {
  // The package address comes from the manifest, so the https test that create() made on the
  // endpoints does not cover it.
  if (!is_https(release.url))
    return fail(fmt::format("the package address is not https: {}", release.url));
  // Nothing is downloaded for a copy of the program that cannot be replaced.
  if (auto installable = installer_->check_installation(); !installable) return installable;
  auto file = installer_->create_package_file();
  if (!file) return fail(file.error());
  auto status = fetcher_->download(release.url, kMaxPackageBytes, file->get());
  if (!status) return fail(status.error());
  if (*status != 200)
    return fail(fmt::format("the package download answered HTTP status {}", *status));
  // Flushing pushes out buffered bytes and reports a failed write; rewinding lets the verification
  // read from the first byte instead of the end.
  if (std::fflush(file->get()) != 0 || std::fseek(file->get(), 0, SEEK_SET) != 0)
    return fail("the downloaded package cannot be read back");
  auto comment = verify_minisign_file(key_, release.signature, file->get());
  if (!comment) return fail(fmt::format("the package was refused: {}", comment.error()));
  // The manifest is not signed: only the signed comment says which version the package is, so
  // an older signed package cannot be offered as a newer one.
  const auto signed_version = signed_package_version(*comment);
  if (!signed_version)
    return fail(
        fmt::format("the package was refused: its signature names no version, and {} "
                    "is offered",
                    release.version));
  // The texts must match exactly: a package signed as 1.4.0 but offered as 1.5.0 is refused.
  if (*signed_version != release.version)
    return fail(
        fmt::format("the package was refused: it is signed as version {}, not as the "
                    "offered version {}",
                    *signed_version, release.version));
  // The verification has read through the file, so it is rewound again for the installer, which
  // gets the same open file that was verified.
  if (std::fseek(file->get(), 0, SEEK_SET) != 0)
    return fail("the downloaded package cannot be read back");
  return installer_->install(file->get());
}

}  // namespace larkscrib::update
