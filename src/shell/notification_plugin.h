#pragma once
// The notification plug-in: shows a notification with a title and a body on the desktop's
// notification service.

#include <memory>

#include "common/fatal.h"
#include "platform/notifier.h"
#include "shell/plugin.h"

namespace larkscrib::shell {

class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  Result<void> setup(Shell&) override {
    notifier_ = platform::make_notifier();
    return {};
  }

  // The desktop shows notifications without asking the user first, so pages are always
  // permitted.
  bool handle(std::string_view command, Invoke& call) override {
    if (command == "is_permission_granted") {
      call.resolver.resolve(true);
    } else if (command == "request_permission") {
      call.resolver.resolve("granted");
    } else {
      return false;
    }
    return true;
  }

  // Only once the shell is built.
  platform::Notifier& notifier() {
    if (!notifier_) fatal("notifications used before the shell was built");
    return *notifier_;
  }

 private:
  std::unique_ptr<platform::Notifier> notifier_;
};

}  // namespace larkscrib::shell
