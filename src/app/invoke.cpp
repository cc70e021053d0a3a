/*
 * Carries the one reply to a page call: copies of a resolver share a channel, whose atomic flag
 * lets the first answer through and drops later ones.
 */
#include "app/invoke.h"

#include <fmt/format.h>

#include <atomic>

namespace larkscrib::shell {

struct InvokeResolver::Channel {
  explicit Channel(Reply r) : reply(std::move(r)) {}
  ~Channel() {
    // Runs when the last resolver copy goes away. The exchange tells whether an answer was already
    // sent, so a settled call gets no second reply.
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

void InvokeResolver::resolve_text(std::string json_text) const {
  channel_->send(true, std::move(json_text));
}

void InvokeResolver::reject(std::string_view message) const {
  channel_->send(false, nlohmann::json(message).dump());
}

void InvokeResolver::reject_json(const nlohmann::json& value) const {
  channel_->send(false, value.dump());
}

bool InvokeResolver::answered() const { return channel_->answered.load(); }

const nlohmann::json* invoke_argument(const Invoke& call, std::string_view key) {
  const auto* args = std::get_if<nlohmann::json>(&call.payload);
  // Raw bytes, JSON that is not an object and an absent key give nullptr. A found pointer refers
  // into the call's payload and must not outlive it.
  if (!args || !args->is_object()) return nullptr;
  auto found = args->find(key);
  return found == args->end() ? nullptr : &*found;
}

std::string invalid_argument_text(const Invoke& call, std::string_view key) {
  return fmt::format("invalid or missing argument `{}` for command {}", key, call.command);
}

}  // namespace larkscrib::shell
