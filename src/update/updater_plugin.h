#pragma once
// The shell's "updater" plug-in: it reads the context's updater settings and gives the update
// flows their updater (through the managed UpdaterAccess) and the restart.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/plugin.h"
#include "update/update_checks.h"

namespace larkscrib::platform {
class UpdateInstaller;
}

namespace larkscrib::update {

class UpdaterPlugin final : public shell::Plugin {
 public:
  UpdaterPlugin(std::shared_ptr<HttpsFetcher> fetcher,
                std::shared_ptr<platform::UpdateInstaller> installer);

  std::string_view name() const override { return "updater"; }
  // Fails when configure() has not run: the updater would be silently missing.
  Result<void> setup(shell::Shell&) override;

  // The context's "updater" settings ("endpoints", "pubkey") and the application's version.
  void configure(const nlohmann::ordered_json& settings, std::string version);

  std::shared_ptr<UpdaterAccess> access() const { return access_; }

 private:
  std::shared_ptr<HttpsFetcher> fetcher_;
  std::shared_ptr<platform::UpdateInstaller> installer_;
  std::shared_ptr<UpdaterAccess> access_;
};

// The updater settings of the context, read as they are stored; an error names what is wrong.
Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& settings,
                                              std::string version);

}  // namespace larkscrib::update
