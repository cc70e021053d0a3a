/*
 * Passes one page call's answer to its Reply as JSON text. The resolver holds its Channel by
 * shared_ptr, and the channel's atomic flag lets the first answer through and drops later ones.
 */
#include "shell/invoke.h"

#include <atomic>

namespace larkscrib::shell {

struct InvokeResolver::Channel {
  explicit Channel(Reply r) : reply(std::move(r)) {}
  // Runs when the last holder lets go, so a call left unanswered still gets a rejection.
  ~Channel() {
    if (!answered.exchange(true)) {
      reply(false, nlohmann::json("command was dropped without an answer").dump());
    }
  }
  void send(bool ok, std::string text) {
    if (!answered.exchange(true)) reply(ok, std::move(text));
  }

  Reply reply;
  std::atomic<bool> answered{false};
};

InvokeResolver::InvokeResolver(Reply reply)
    : channel_(std::make_shared<Channel>(std::move(reply))) {}

void InvokeResolver::resolve(const nlohmann::json& value) const {
  channel_->send(true, value.dump());
}

void InvokeResolver::reject(std::string_view message) const {
  channel_->send(false, nlohmann::json(message).dump());
}

void InvokeResolver::reject_json(const nlohmann::json& value) const {
  channel_->send(false, value.dump());
}

bool InvokeResolver::answered() const { return channel_->answered.load(); }

}  // namespace larkscrib::shell
