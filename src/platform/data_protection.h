#pragma once
// Protection of small secrets for the current user: what protect seals, only the same user's
// unprotect opens.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace larkscrib::platform {

class DataProtection {
 public:
  virtual ~DataProtection() = default;

  // Opaque protected bytes; an error names why protection is unavailable.
  virtual Result<std::string> protect(std::string_view plain) = 0;
  // The original bytes; an error when the data is damaged or was protected by someone else.
  virtual Result<std::string> unprotect(std::string_view sealed) = 0;
};

// The platform's service. On Linux: a 32-byte master key kept in the Secret Service under
// `key_name` (created on first use) and XChaCha20-Poly1305 sealing.
std::unique_ptr<DataProtection> make_data_protection(std::string key_name = "master-key");

}  // namespace larkscrib::platform
