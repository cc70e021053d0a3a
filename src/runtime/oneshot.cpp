/*
 * Passes a single wake-up from a sender to a waiting coroutine through a channel that both ends
 * share. The channel starts open and is settled once, as sent or closed; dropping an unused sender
 * closes it. The wait either finds the channel settled or leaves a callback there for settle to
 * take out and call, and the final status gives its result.
 */
#include "runtime/oneshot.h"

#include <functional>
#include <mutex>

namespace larkscrib {
namespace detail {

struct OneshotChannel {
  enum class Status { open, sent, closed };

  std::mutex mutex;
  Status status = Status::open;
  bool receiver_alive = true;
  std::function<void()> wake;  // set while the receiver waits

  // Settles the channel once; the waiting receiver, if any, is woken on its own thread.
  void settle(Status outcome) {
    std::function<void()> to_wake;
    {
      std::lock_guard lock(mutex);
      if (status != Status::open) return;
      status = outcome;
      to_wake = std::exchange(wake, nullptr);
    }
    // Called after the lock is released, so the callback may take the mutex itself.
    if (to_wake) to_wake();
  }
};

}  // namespace detail

using detail::OneshotChannel;

OneshotSender::OneshotSender(std::shared_ptr<OneshotChannel> channel)
    : channel_(std::move(channel)) {}

OneshotSender& OneshotSender::operator=(OneshotSender&& other) noexcept {
  if (this != &other) {
    // Closing the old channel first lets its receiver wake with false.
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

OneshotSender::~OneshotSender() { close(); }

void OneshotSender::close() {
  if (auto channel = std::exchange(channel_, nullptr)) {
    channel->settle(OneshotChannel::Status::closed);
  }
}

bool OneshotSender::send() && {
  auto channel = std::exchange(channel_, nullptr);
  if (!channel) return false;
  // Read before settling, because a woken receiver may be destroyed at once and a delivered signal
  // would then look undelivered.
  bool receiver_alive = [&] {
    std::lock_guard lock(channel->mutex);
    return channel->receiver_alive;
  }();
  channel->settle(OneshotChannel::Status::sent);
  return receiver_alive;
}

OneshotReceiver::OneshotReceiver(std::shared_ptr<OneshotChannel> channel)
    : channel_(std::move(channel)) {}

OneshotReceiver::~OneshotReceiver() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_alive = false;
}

Task<bool> OneshotReceiver::wait() {
  auto executor = co_await asio::this_coro::executor;
  auto event = std::make_shared<WakeEvent>(executor);
  {
    std::lock_guard lock(channel_->mutex);
    // Checking and registering under one lock leaves no gap in which a send could go unnoticed.
    if (channel_->status == OneshotChannel::Status::open) {
      channel_->wake = [executor, event] { asio::post(executor, [event] { event->set(); }); };
    } else {
      event->set();
    }
  }
  // Whether the wait ends or the task is aborted, no wake-up may outlive it.
  struct ForgetWake {
    OneshotChannel& channel;
    ~ForgetWake() {
      std::lock_guard lock(channel.mutex);
      channel.wake = nullptr;
    }
  } forget{*channel_};
  co_await event->wait();
  std::lock_guard lock(channel_->mutex);
  co_return channel_->status == OneshotChannel::Status::sent;
}

std::pair<OneshotSender, OneshotReceiver> make_oneshot() {
  auto channel = std::make_shared<OneshotChannel>();
  return {OneshotSender(channel), OneshotReceiver(channel)};
}

}  // namespace larkscrib
