/*
 * Finds the command that a page call names, runs it and settles the call through its resolver.
 * From dispatch a call goes one of three ways: into a task on the runtime, through a text command
 * whose JSON is sent as written, or through a synchronous command whose JSON passes through
 * answer. The decoders read single arguments while a command runs, and their failures come back as
 * ordinary error results. A std::exception thrown by a command becomes the same kind of error.
 */
#include "commands/dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>

namespace larkscrib::commands {
namespace {

// How a reason names the JSON it found.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::string:
      // The quotes come from dump itself. The replace handler matters because the default one
      // throws on bad UTF-8, which would lose the reason being built.
      return fmt::format("string {}",
                         value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case nlohmann::json::value_t::array:
      return "sequence";
    // Objects end here, as would the library's binary and discarded types.
    default:
      return "map";
  }
}

Error wrong_type(const nlohmann::json& value, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

Error wrong_value(const nlohmann::json& value, std::string_view expected) {
  return fail(fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

// The text as a JSON string even when it is not valid UTF-8 (bad bytes become U+FFFD).
void reject_text(const shell::InvokeResolver& resolver, const std::string& text) {
  const std::string quoted =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Parsing the cleaned text gives a JSON string of valid UTF-8, so encoding it later cannot throw
  // over bad bytes.
  resolver.reject_json(nlohmann::json::parse(quoted));
}

// The call is taken by value so that the coroutine keeps it alive while suspended. `run` is only a
// reference into the catalogue given to dispatch, so that table must outlive the task.
Task<> run_async(const AsyncRun& run, Call call) {
  Result<nlohmann::json> outcome = fail("command failed");
  try {
    outcome = co_await run(call);
  } catch (const std::exception& e) {
    outcome = fail(e.what());
  }
  answer(call.invoke.resolver, std::move(outcome));
}

}  // namespace

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The returned pointer leads into the call's own payload, so it is valid only while the call stays
// in place and unchanged.
Result<const nlohmann::json*> page_value(const Call& call, std::string_view key) {
  const std::string& command = call.invoke.command;
  const auto* arguments = std::get_if<nlohmann::json>(&call.invoke.payload);
  if (arguments == nullptr) {
    return fail(invalid_args(
        command, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, key)));
  }
  // A payload that is JSON but not an object, such as an array or null, has no keys and ends in
  // the missing-key failure.
  if (arguments->is_object()) {
    if (auto found = arguments->find(key); found != arguments->end()) return &*found;
  }
  return fail(
      invalid_args(command, key, fmt::format("command {} missing required key {}", command, key)));
}

Result<std::uint64_t> decode_json(const nlohmann::json& value, std::type_identity<std::uint64_t>) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {  // signed storage: built in code rather than parsed
    // A negative number has the right type but no unsigned form: -1 gives "invalid value: integer
    // `-1`, expected u64", while 1.5 falls through to the type failure.
    if (value.get<std::int64_t>() < 0) return wrong_value(value, "u64");
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return wrong_type(value, "u64");
}

Result<std::int64_t> decode_json(const nlohmann::json& value, std::type_identity<std::int64_t>) {
  // The library counts unsigned numbers as integers too, so this test must come first; otherwise
  // 9223372036854775808 would skip the range check and turn negative.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
      return wrong_value(value, "i64");
    }
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return wrong_type(value, "i64");
}

Result<std::string> decode_json(const nlohmann::json& value, std::type_identity<std::string>) {
  if (value.is_string()) return value.get<std::string>();
  return wrong_type(value, "a string");
}

void answer(const shell::InvokeResolver& resolver, Result<nlohmann::json> outcome) {
  if (!outcome) return reject_text(resolver, outcome.error());
  try {
    resolver.resolve(*outcome);
  } catch (const nlohmann::json::exception& e) {
    reject_text(resolver, e.what());
  }
}

bool dispatch(std::span<const Command> catalogue, App& app, shell::Invoke invoke) {
  // The scan runs from the front, so of two entries with the same name the first one answers.
  auto command = std::find_if(catalogue.begin(), catalogue.end(),
                              [&](const Command& c) { return c.name == invoke.command; });
  if (command == catalogue.end()) return false;

  // The lookup reads the name from `invoke`, so the move has to wait until after it.
  Call call{app, std::move(invoke)};
  if (const auto* run = std::get_if<AsyncRun>(&command->run)) {
    app.runtime().spawn(run_async(*run, std::move(call)));
    // True says only that the name is known; argument failures and the answer itself come from the
    // task.
    return true;
  }
  if (const auto* run = std::get_if<TextRun>(&command->run)) {
    Result<std::string> text = fail("command failed");
    try {
      text = (*run)(call);
    } catch (const std::exception& e) {
      text = fail(e.what());
    }
    if (!text) {
      reject_text(call.invoke.resolver, text.error());
    } else {
      // Sending the text directly avoids a round trip through nlohmann::json, whose objects sort
      // their keys by default.
      call.invoke.resolver.resolve_text(std::move(text).value());
    }
    return true;
  }
  Result<nlohmann::json> outcome = fail("command failed");
  try {
    // The checks above leave SyncRun as the remaining alternative, so std::get finds the kind it
    // asks for.
    outcome = std::get<SyncRun>(command->run)(call);
  } catch (const std::exception& e) {
    outcome = fail(e.what());
  }
  answer(call.invoke.resolver, std::move(outcome));
  return true;
}

}  // namespace larkscrib::commands
