#pragma once
// The shell's "updater" plug-in: it reads the context's updater settings and gives the update
// flows their updater (through the managed UpdaterAccess) and the restart after shutdown.

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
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
  // `end_program` ends the program through its orderly shutdown (`App::exit(0)`): the restart
  // that the flows ask for marks itself and calls it, so no thread execs under the others.
  void configure(const nlohmann::ordered_json& settings, std::string version,
                 std::function<void()> end_program);

  std::shared_ptr<UpdaterAccess> access() const { return access_; }

  // On the main thread once the runtime has stopped and the instance lock is given up: when the
  // flows asked for the restart, replaces the process with the installed program and returns
  // only its failure; none when no restart was asked for.
  std::optional<Result<void>> restart_if_asked();

 private:
  std::shared_ptr<HttpsFetcher> fetcher_;
  std::shared_ptr<platform::UpdateInstaller> installer_;
  std::shared_ptr<UpdaterAccess> access_;
  std::shared_ptr<std::atomic<bool>> restart_asked_ = std::make_shared<std::atomic<bool>>(false);
};

// The updater settings of the context, read as they are stored; an error names what is wrong.
Result<UpdaterSettings> read_updater_settings(const nlohmann::ordered_json& settings,
                                              std::string version);

}  // namespace larkscrib::update
