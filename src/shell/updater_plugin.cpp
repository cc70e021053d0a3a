/*
 * Turns the stored updater settings into an UpdaterAccess that the update flows call, and carries
 * their request for a restart over to the end of the program. configure() must run before setup(),
 * which only checks that the access exists. The settings are parsed each time obtain runs, so a
 * bad entry fails there and not at start-up. The restart sets a flag shared with the plug-in, and
 * restart_if_asked() reads it.
 */
#include "shell/updater_plugin.h"

#include "platform/update_installer.h"

namespace larkscrib::update {

Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& settings,
                                              std::string version) {
  UpdaterSettings read;
  read.current_version = std::move(version);
  read.platform = running_platform();
  const auto endpoints = settings.find("endpoints");
  if (endpoints == settings.end() || !endpoints->is_array())
    return fail("the updater settings have no `endpoints` list");
  // An empty list passes here; one entry that is not text fails the whole read.
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) return fail("an updater endpoint is not text");
    read.endpoints.push_back(endpoint.get<std::string>());
  }
  const auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string())
    return fail("the updater settings have no `pubkey`");
  read.pubkey = pubkey->get<std::string>();
  return read;
}

UpdaterPlugin::UpdaterPlugin(std::shared_ptr<HttpsFetcher> fetcher,
                             std::shared_ptr<platform::UpdateInstaller> installer)
    : fetcher_(std::move(fetcher)), installer_(std::move(installer)) {}

Result<void> UpdaterPlugin::setup(shell::Shell&) {
  if (!access_) return fail("the updater plug-in has no settings");
  return {};
}

void UpdaterPlugin::configure(const nlohmann::ordered_json& settings, std::string version,
                              std::function<void()> end_program) {
  auto access = std::make_shared<UpdaterAccess>();
  access->current_version = version;
  // A build made without LARKSCRIB_UPDATER_PUBKEY: the flows say so instead of failing.
  const auto pubkey = settings.find("pubkey");
  // False only for a key that is present, text and empty. A missing or non-text key leaves it
  // true, and obtain then reports the error.
  access->set_up =
      !(pubkey != settings.end() && pubkey->is_string() && pubkey->get<std::string>().empty());
  // Holds copies and shared pointers, not the plug-in itself, so the access may outlive it.
  access->obtain = [settings, version, fetcher = fetcher_,
                    installer = installer_]() -> Result<std::shared_ptr<UpdateSource>> {
    auto read = read_updater_settings(settings, version);
    if (!read) return fail(read.error());
    auto updater = Updater::create(std::move(*read), fetcher, installer);
    if (!updater) return fail(updater.error());
    return std::shared_ptr<UpdateSource>(std::move(*updater));
  };
  // The flag is set before the program is told to end, so that the shutdown finds it.
  access->restart = [asked = restart_asked_, end_program = std::move(end_program)] {
    asked->store(true);
    end_program();
  };
  access_ = std::move(access);
}

std::optional<Result<void>> UpdaterPlugin::restart_if_asked() {
  if (!restart_asked_->load()) return std::nullopt;
  return installer_->restart();
}

}  // namespace larkscrib::update
