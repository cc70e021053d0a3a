#pragma once
// Opens an address (web, mail, telephone) with the desktop's default handler for its scheme.

#include <memory>
#include <string_view>

#include "common/result.h"

namespace larkscrib::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands the address to the default handler; fails when none takes it.
  virtual Result<void> open(std::string_view url) = 0;
};

// The desktop's default handlers (GIO on Linux).
std::unique_ptr<UrlOpener> make_url_opener();

}  // namespace larkscrib::platform
