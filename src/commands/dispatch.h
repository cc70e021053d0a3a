#pragma once
// The frame every page command shares: a table of commands, each with its argument keys in
// decoding order, run inside the dispatcher's call (sync) or as a task on the runtime (async),
// answering its JSON result or failing the call with its error text unchanged.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/app.h"
#include "app/invoke.h"
#include "common/result.h"
#include "runtime/runtime.h"

namespace larkscrib::commands {

// One page call as a command body's arguments are decoded from it.
struct Call {
  App& app;
  shell::Invoke invoke;
};

// "invalid args `<key>` for command `<command>`: <reason>", the failure of every argument.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// Argument keys. `app` and managed state come from the shell; Key<T> is read from the page's
// arguments object and must have T's accepted JSON form.
struct AppArg {};
template <class T>
struct ManagedArg {
  std::string_view key;  // the name a failure gives it
};
template <class T>
struct Key {
  std::string_view key;
};

inline constexpr AppArg app_arg{};
inline constexpr Key<std::string> text_arg(std::string_view key) { return {key}; }
inline constexpr Key<std::uint64_t> u64_arg(std::string_view key) { return {key}; }
inline constexpr Key<std::int64_t> i64_arg(std::string_view key) { return {key}; }

// The page's value of `key`: fails for a bytes payload and for a missing key.
Result<const nlohmann::json*> page_value(const Call& call, std::string_view key);

// Accepted JSON forms. A reason names the JSON found and the type expected. A command type with
// its own form adds an overload of decode_json next to it.
Result<std::uint64_t> decode_json(const nlohmann::json& value, std::type_identity<std::uint64_t>);
Result<std::int64_t> decode_json(const nlohmann::json& value, std::type_identity<std::int64_t>);
Result<std::string> decode_json(const nlohmann::json& value, std::type_identity<std::string>);

inline Result<std::reference_wrapper<App>> decode(Call& call, AppArg) { return std::ref(call.app); }

template <class T>
Result<std::reference_wrapper<T>> decode(Call& call, ManagedArg<T> arg) {
  if (T* state = call.app.try_state<T>()) return std::ref(*state);
  return fail(invalid_args(call.invoke.command, arg.key,
                           "state not managed for field `" + std::string(arg.key) + "`"));
}

template <class T>
Result<T> decode(Call& call, Key<T> arg) {
  Result<const nlohmann::json*> value = page_value(call, arg.key);
  if (!value) return fail(value.error());
  Result<T> decoded = decode_json(**value, std::type_identity<T>{});
  if (!decoded) return fail(invalid_args(call.invoke.command, arg.key, decoded.error()));
  return decoded;
}

template <class Arg>
using Decoded =
    std::remove_cvref_t<decltype(decode(std::declval<Call&>(), std::declval<Arg>()).value())>;

// Decodes the keys one after the other; the first failure is the answer and stops decoding.
template <class... Args>
Result<std::tuple<Decoded<Args>...>> decode_all(Call& call, Args... args) {
  std::tuple<std::optional<Decoded<Args>>...> slots;
  std::optional<std::string> failure;
  auto decode_into = [&](auto arg, auto& slot) {
    if (failure) return;
    auto value = decode(call, arg);
    if (value) {
      slot.emplace(std::move(value).value());
    } else {
      failure = value.error();
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) { (decode_into(args, std::get<I>(slots)), ...); }
  (std::index_sequence_for<Args...>{});
  if (failure) return fail(*failure);
  return std::apply([](auto&... slot) { return std::tuple<Decoded<Args>...>(std::move(*slot)...); },
                    slots);
}

// The JSON answer of a command's success value; nothing is null, an absent optional is null.
template <class T>
Result<nlohmann::json> encode(T value) {
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
  } else {
    return nlohmann::json(std::move(value));
  }
}
template <class T>
Result<nlohmann::json> encode(Result<T> outcome) {
  if (!outcome) return fail(outcome.error());
  return encode(std::move(outcome).value());
}
inline Result<nlohmann::json> encode(Result<void> outcome) {
  if (!outcome) return fail(outcome.error());
  return nlohmann::json(nullptr);
}

// Settles the call with the outcome: the result as JSON, or the error text as a JSON string
// exactly as the command wrote it. A result that cannot be written as JSON fails the call with
// the encoder's message.
void answer(const shell::InvokeResolver& resolver, Result<nlohmann::json> outcome);

using SyncRun = std::function<Result<nlohmann::json>(Call&)>;
using AsyncRun = std::function<Task<Result<nlohmann::json>>(Call&)>;
// Answers JSON text that the command wrote itself, as it stands (its members in its own order).
using TextRun = std::function<Result<std::string>(Call&)>;

struct Command {
  std::string_view name;
  std::variant<SyncRun, AsyncRun, TextRun> run;
};

// A command answered inside the dispatcher's call: `body` receives the decoded arguments.
template <class F, class... Args>
Command sync_command(std::string_view name, F body, Args... args) {
  return {name, SyncRun([body, args...](Call& call) -> Result<nlohmann::json> {
            auto decoded = decode_all(call, args...);
            if (!decoded) return fail(decoded.error());
            if constexpr (std::is_void_v<decltype(std::apply(body, *decoded))>) {
              std::apply(body, std::move(decoded).value());
              return nlohmann::json(nullptr);
            } else {
              return encode(std::apply(body, std::move(decoded).value()));
            }
          })};
}

// A command answered inside the dispatcher's call with the JSON text that `body` writes.
template <class F, class... Args>
Command text_command(std::string_view name, F body, Args... args) {
  return {name, TextRun([body, args...](Call& call) -> Result<std::string> {
            auto decoded = decode_all(call, args...);
            if (!decoded) return fail(decoded.error());
            return std::apply(body, std::move(decoded).value());
          })};
}

// A command run as a task: `body` receives the decoded arguments and returns a Task of its
// outcome. Arguments are decoded inside the task.
template <class F, class... Args>
Command async_command(std::string_view name, F body, Args... args) {
  return {name, AsyncRun([body, args...](Call& call) -> Task<Result<nlohmann::json>> {
            auto decoded = decode_all(call, args...);
            if (!decoded) co_return fail(decoded.error());
            co_return encode(co_await std::apply(body, std::move(decoded).value()));
          })};
}

// Looks the name up byte for byte. Unknown: the call is left unanswered for the shell and the
// result is false. Otherwise the command answers the call (a sync one before this returns) and
// the result is true.
bool dispatch(std::span<const Command> catalogue, App& app, shell::Invoke invoke);

}  // namespace larkscrib::commands
