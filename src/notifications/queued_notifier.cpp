#include "notifications/queued_notifier.h"

#include <spdlog/spdlog.h>

namespace larkscrib {

QueuedNotifier::QueuedNotifier(Runtime& runtime, platform::Notifier& service)
    : runtime_(runtime), service_(service) {}

Result<void> QueuedNotifier::show(std::string_view title, std::string_view body) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= kMaxWaiting)
      return fail("too many notifications are waiting for the notification service");
    waiting_.emplace_back(title, body);
    if (delivering_) return {};
    delivering_ = true;
  }
  runtime_.spawn(deliver_waiting());
  return {};
}

Task<> QueuedNotifier::deliver_waiting() {
  for (;;) {
    std::pair<std::string, std::string> next;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        delivering_ = false;
        co_return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // The job owns its texts: when shutdown aborts this task, the job may still be running.
    // Named before the co_await: GCC 12 destroys a capturing temporary in its operand twice.
    auto job = [&service = service_, title = std::move(next.first), body = std::move(next.second)] {
      return service.show(title, body);
    };
    auto shown = co_await runtime_.spawn_blocking(std::move(job));
    if (!shown) {
      spdlog::warn("notification not shown: {}", shown.error());
    } else if (!*shown) {
      spdlog::warn("notification not shown: {}", shown->error());
    }
  }
}

}  // namespace larkscrib
