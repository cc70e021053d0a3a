#pragma once
// Desktop notifications with a title and a body.

#include <memory>
#include <string_view>

#include "common/result.h"

namespace larkscrib::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Result<void> show(std::string_view title, std::string_view body) = 0;
};

// The desktop's notification service (libnotify on Linux).
std::unique_ptr<Notifier> make_notifier();

}  // namespace larkscrib::platform
