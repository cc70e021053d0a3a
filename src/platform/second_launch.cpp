/*
 * Carries a launch's arguments and working folder between processes as one line of JSON: one
 * function writes it, the other reads it back. Line breaks inside an argument are escaped, so they
 * never split the message.
 */
#include <nlohmann/json.hpp>

#include "common/bounded_json.h"
#include "platform/single_instance.h"

namespace larkscrib::platform {

std::string launch_message(const SecondLaunch& launch) {
  // Replacing bytes that are not UTF-8 keeps an odd argument from failing the whole launch.
  return nlohmann::json{{"args", launch.args}, {"cwd", launch.cwd}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<SecondLaunch> read_launch(std::string_view line) {
  auto message = parse_bounded_json(line);
  if (!message || !message->is_object()) return std::nullopt;
  auto args = message->find("args");
  auto cwd = message->find("cwd");
  if (args == message->end() || !args->is_array() || cwd == message->end() || !cwd->is_string()) {
    return std::nullopt;
  }
  SecondLaunch launch;
  for (const auto& arg : *args) {
    // One element that is not text rejects the whole message; an empty array is accepted.
    if (!arg.is_string()) return std::nullopt;
    launch.args.push_back(arg.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  return launch;
}

}  // namespace larkscrib::platform
