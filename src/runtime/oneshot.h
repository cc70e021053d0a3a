#pragma once
// A one-shot channel without payload. The receiver wakes when the sender sends or is dropped
// without sending.

#include <memory>
#include <utility>

#include "runtime/runtime.h"

namespace larkscrib {

namespace detail {
struct OneshotChannel;
}

class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotChannel> channel);
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept;
  ~OneshotSender();  // closes the channel unless it was sent on

  // Fires the signal. Consumes the sender; returns false when the receiver has gone.
  bool send() &&;

 private:
  void close();
  std::shared_ptr<detail::OneshotChannel> channel_;
};

class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotChannel> channel);
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) = delete;
  ~OneshotReceiver();

  // Wakes once the sender has sent (true) or has been dropped without sending (false).
  Task<bool> wait();

 private:
  std::shared_ptr<detail::OneshotChannel> channel_;
};

std::pair<OneshotSender, OneshotReceiver> make_oneshot();

}  // namespace larkscrib
