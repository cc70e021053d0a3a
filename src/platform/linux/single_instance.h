#pragma once
// The single instance over a lock file and a Unix socket, with its time limits as a parameter:
// tests give limits that a loaded machine cannot overrun, or ones short enough to watch.

#include <chrono>

#include "platform/single_instance.h"

namespace larkscrib::platform {

struct InstanceLimits {
  // How long a later launch waits for the running one to take its message.
  std::chrono::milliseconds acknowledgement{2000};
  // How long the running one waits for a connection's whole message before dropping it.
  std::chrono::milliseconds message{2000};
};

// claim_instance with these limits; the portable one uses the defaults.
Result<InstanceClaim> claim_instance(const std::filesystem::path& dir, const std::string& name,
                                     const SecondLaunch& launch,
                                     std::function<void(SecondLaunch)> on_second_launch,
                                     const InstanceLimits& limits);

}  // namespace larkscrib::platform
