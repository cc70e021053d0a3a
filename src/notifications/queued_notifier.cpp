#include "notifications/queued_notifier.h"

#include <spdlog/spdlog.h>

namespace larkscrib {

QueuedNotifier::QueuedNotifier(Runtime& runtime, platform::Notifier& service)
    : runtime_(runtime), queue_(std::make_shared<Queue>(service)) {}

Result<void> QueuedNotifier::show(std::string_view title, std::string_view body) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->waiting.size() >= kMaxWaiting)
      return fail("too many notifications are waiting for the notification service");
    queue_->waiting.emplace_back(title, body);
    if (queue_->delivering) return {};
    queue_->delivering = true;
  }
  runtime_.spawn(deliver_waiting(runtime_, queue_));
  return {};
}

Task<> QueuedNotifier::deliver_waiting(Runtime& runtime, std::shared_ptr<Queue> queue) {
  for (;;) {
    std::pair<std::string, std::string> next;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->waiting.empty()) {
        queue->delivering = false;
        co_return;
      }
      next = std::move(queue->waiting.front());
      queue->waiting.pop_front();
    }
    // The job owns its texts: when shutdown aborts this task, the job may still be running.
    // Named before the co_await: GCC 12 destroys a capturing temporary in its operand twice.
    auto job = [&service = queue->service, title = std::move(next.first),
                body = std::move(next.second)] { return service.show(title, body); };
    auto shown = co_await runtime.spawn_blocking(std::move(job));
    if (!shown) {
      spdlog::warn("notification not shown: {}", shown.error());
    } else if (!*shown) {
      spdlog::warn("notification not shown: {}", shown->error());
    }
  }
}

}  // namespace larkscrib
