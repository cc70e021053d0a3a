#pragma once
// Hands notifications to the desktop's service from the blocking pool, one at a time and in the
// order given. The service answers over the session bus, and a daemon that hangs would otherwise
// hold up whoever notifies (the runtime thread) for the bus's whole timeout.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/notifier.h"
#include "runtime/runtime.h"

namespace larkscrib {

class QueuedNotifier final : public platform::Notifier {
 public:
  // At most this many notifications wait for the service; more are refused.
  static constexpr std::size_t kMaxWaiting = 32;

  // The runtime outlives this notifier and the service outlives the runtime's tasks. The
  // notifier may go first: its delivery owns the queue and goes on until the queue is empty or
  // the runtime's shutdown ends it.
  QueuedNotifier(Runtime& runtime, platform::Notifier& service);

  // Queues the notification and returns at once; a refusal by the service is logged when it
  // comes. Fails only when too many are already waiting.
  Result<void> show(std::string_view title, std::string_view body) override;

 private:
  struct Queue {
    explicit Queue(platform::Notifier& service) : service(service) {}
    platform::Notifier& service;
    std::mutex mutex;
    std::deque<std::pair<std::string, std::string>> waiting;
    bool delivering = false;
  };

  static Task<> deliver_waiting(Runtime& runtime, std::shared_ptr<Queue> queue);

  Runtime& runtime_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace larkscrib
