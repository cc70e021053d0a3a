/*
 * Answers page calls that open an address, checking the address before it goes to the platform's
 * UrlOpener. The shell plug-in tests it against fixed schemes, the opener plug-in against the
 * allowed and denied patterns of its group scope. In both, handle returns true once the command is
 * its own, even when the call was rejected, while false leaves the call unanswered.
 */
#include "shell/opener_plugins.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace larkscrib::shell {

namespace {

bool is_word_character(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '_';
}

// The text argument `key` of the call, or none.
const std::string* text_argument(const Invoke& call, std::string_view key) {
  const auto* value = invoke_argument(call, key);
  // Points into the call's own arguments, so it must not outlive the call; a value of another type
  // counts as missing.
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

void reject_missing(Invoke& call, std::string_view key) {
  call.resolver.reject(invalid_argument_text(call, key));
}

void open_and_answer(platform::UrlOpener& opener, std::string_view address, Invoke& call) {
  auto opened = opener.open(address);
  opened ? call.resolver.resolve(nullptr) : call.resolver.reject(opened.error());
}

}  // namespace

bool shell_may_open(std::string_view address) {
  static constexpr std::array<std::string_view, 4> schemes = {"mailto:", "tel:", "http://",
                                                              "https://"};
  for (auto scheme : schemes) {
    if (!address.starts_with(scheme)) continue;
    auto rest = address.substr(scheme.size());
    // One word character, then any one character but a line break; a longer run of word
    // characters before it changes nothing.
    return rest.size() >= 2 && is_word_character(rest[0]) && rest[1] != '\n';
  }
  return false;
}

bool scope_admits_url(const Scope& scope, std::string_view url) {
  auto matches = [url](const nlohmann::json& entry) {
    auto pattern = entry.find("url");
    return entry.is_object() && pattern != entry.end() && pattern->is_string() &&
           glob_match(pattern->get<std::string>(), url);
  };
  // A denied match wins over an allowed one, and an empty allowed list admits nothing.
  return std::none_of(scope.denied.begin(), scope.denied.end(), matches) &&
         std::any_of(scope.allowed.begin(), scope.allowed.end(), matches);
}

ShellOpenPlugin::ShellOpenPlugin(std::unique_ptr<platform::UrlOpener> opener)
    : opener_(std::move(opener)) {}

bool ShellOpenPlugin::handle(std::string_view command, Invoke& call) {
  if (command != "open") return false;
  const auto* path = text_argument(call, "path");
  if (!path) {
    reject_missing(call, "path");
  } else if (!shell_may_open(*path)) {
    call.resolver.reject(fmt::format("the address {} may not be opened", *path));
  } else {
    open_and_answer(*opener_, *path, call);
  }
  return true;
}

OpenerPlugin::OpenerPlugin(std::unique_ptr<platform::UrlOpener> opener)
    : opener_(std::move(opener)) {}

Result<void> OpenerPlugin::setup(Shell& shell) {
  shell_ = &shell;
  return {};
}

bool OpenerPlugin::handle(std::string_view command, Invoke& call) {
  if (command != "open_url") return false;
  const auto* url = text_argument(call, "url");
  // Looked up per call; before setup, or when the grant holds no scope for this group, it is null
  // and the address is refused.
  const Scope* scope = shell_ ? shell_->group_scope(name()) : nullptr;
  if (!url) {
    reject_missing(call, "url");
  } else if (!scope || !scope_admits_url(*scope, *url)) {
    call.resolver.reject(fmt::format("the address {} is outside the opener's scope", *url));
  } else {
    open_and_answer(*opener_, *url, call);
  }
  return true;
}

}  // namespace larkscrib::shell
