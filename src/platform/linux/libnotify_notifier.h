#pragma once

#include "platform/notifier.h"

namespace larkscrib::platform::linux_impl {

// Notifications through libnotify on the session bus's notification service.
class LibnotifyNotifier final : public Notifier {
 public:
  Result<void> show(std::string_view title, std::string_view body) override;
};

}  // namespace larkscrib::platform::linux_impl
