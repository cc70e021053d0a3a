#pragma once
// Provider API keys, kept protected for the current user, and the installation's device
// identifier, both in the store file "secrets.json".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace larkscrib {

class StoreRegistry;
namespace platform {
class DataProtection;
}

// What the provider keys are kept in and sealed with.
struct SecretsServices {
  StoreRegistry& stores;
  platform::DataProtection& protection;
};

// The provider's key; none when no entry exists or it cannot be opened for this user.
Result<std::optional<std::string>> load_api_key(const SecretsServices& services,
                                                std::string_view provider_id);

// Protects the key and saves it as the provider's entry. When protection fails the store is
// left unchanged.
Result<void> store_api_key(const SecretsServices& services, std::string_view provider_id,
                           std::string_view key);

// The stored identifier, or a new one that is stored first.
Result<std::string> get_or_create_device_id(StoreRegistry& stores);

// "device-{nanoseconds since the epoch}-{process id}"; an error when the clock reads before
// the epoch.
Result<std::string> make_device_id(std::chrono::system_clock::time_point now,
                                   std::uint32_t process_id);

}  // namespace larkscrib
