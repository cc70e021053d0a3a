#pragma once
// One page call as the shell hands it to a command handler, and its one-shot reply channel.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace larkscrib::shell {

// Settles the page's pending call exactly once, from any thread. Later calls, and calls after
// the page or window went away, do nothing. A resolver dropped without answering fails the
// call with "command was dropped without an answer", so no page call is left pending.
class InvokeResolver {
 public:
  // `ok` settles the call with the JSON text as its value; otherwise it fails the call with it.
  using Reply = std::function<void(bool ok, std::string json_text)>;

  explicit InvokeResolver(Reply reply);

  void resolve(const nlohmann::json& value) const;
  // Settles the call with JSON text that the caller has already written, as it stands.
  void resolve_text(std::string json_text) const;
  void reject(std::string_view message) const;  // failure value: the text as a JSON string
  void reject_json(const nlohmann::json& value) const;
  bool answered() const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

// What the page sent: normally a JSON object, or raw bytes from which no argument decodes.
using InvokePayload = std::variant<nlohmann::json, std::vector<unsigned char>>;

struct Invoke {
  std::string command;
  InvokePayload payload;
  std::string window_label;
  InvokeResolver resolver;
};

// The argument `key` of a call whose payload is a JSON object; none otherwise.
const nlohmann::json* invoke_argument(const Invoke& call, std::string_view key);
// The failure text for an argument that is missing or of the wrong type.
std::string invalid_argument_text(const Invoke& call, std::string_view key);

}  // namespace larkscrib::shell
