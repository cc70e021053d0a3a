#include "shell/single_instance_plugin.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <future>

#include "platform/folders.h"
#include "shell/shell.h"

namespace larkscrib::shell {

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceCallback on_second_instance)
    : on_second_instance_(std::move(on_second_instance)) {}

SingleInstancePlugin::~SingleInstancePlugin() = default;

Result<void> SingleInstancePlugin::setup(Shell& shell) {
  auto on_launch = [this, &shell](platform::SecondLaunch launch) {
    // Acknowledged once the event loop has run the callback.
    auto done = std::make_shared<std::promise<void>>();
    shell.post([this, done, launch = std::move(launch)]() mutable {
      on_second_instance_(std::move(launch.args), std::move(launch.cwd));
      done->set_value();
    });
    done->get_future().wait_for(std::chrono::seconds(2));
  };
  auto folder = platform::private_runtime_dir();
  if (!folder) return fail(folder.error());
  auto claim = platform::claim_instance(*folder, "larkscrib", platform::this_launch(), on_launch);
  if (!claim) return fail(claim.error());
  if (claim->signalled_other) {
    spdlog::info("another instance is running; exiting");
    shell.exit(0);  // the shell sets up no further plug-in
    return {};
  }
  lock_ = std::move(claim->lock);
  return {};
}

// Stops the listener thread, then removes the socket and gives up the lock.
void SingleInstancePlugin::shutdown() { lock_.reset(); }

}  // namespace larkscrib::shell
