#pragma once
// Hands notifications to the desktop's service from the blocking pool, one at a time and in the
// order given. The service answers over the session bus, and a daemon that hangs would otherwise
// hold up whoever notifies (the runtime thread) for the bus's whole timeout.

#include <cstddef>
#include <deque>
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

  // Both outlive this notifier; the runtime's shutdown ends the delivery.
  QueuedNotifier(Runtime& runtime, platform::Notifier& service);

  // Queues the notification and returns at once; a refusal by the service is logged when it
  // comes. Fails only when too many are already waiting.
  Result<void> show(std::string_view title, std::string_view body) override;

 private:
  Task<> deliver_waiting();

  Runtime& runtime_;
  platform::Notifier& service_;
  std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> waiting_;
  bool delivering_ = false;
};

}  // namespace larkscrib
