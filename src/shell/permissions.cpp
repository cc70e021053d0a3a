/*
 * Turns permission references into a Capability and checks page calls against one.
 * resolve_capability walks each reference through the catalogue, following sets down to single
 * permissions and gathering their commands and scopes. PermissionAuthority then holds a grant and
 * looks calls up in it by command key and source. Command keys and scope names are built without
 * the "core:" prefix, so lookups must use the short group name.
 */
#include "shell/permissions.h"

#include <fmt/format.h>

#include <set>

namespace larkscrib::shell {

namespace {

constexpr std::string_view kCorePrefix = "core:";

// "core:window:allow-close" -> {"core:window", "allow-close"}; identifiers hold no colon.
std::optional<std::pair<std::string_view, std::string_view>> split_reference(
    std::string_view reference) {
  auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{reference.substr(0, colon), reference.substr(colon + 1)};
}

std::string_view group_name(std::string_view group_key) {
  if (group_key.starts_with(kCorePrefix)) group_key.remove_prefix(kCorePrefix.size());
  return group_key;
}

// Every local page of every window: the only kind of entry the resolver draws.
CommandEntry every_local_window() {
  return CommandEntry{.context = ExecutionContext::Local, .windows = {"*"}};
}

class Resolver {
 public:
  explicit Resolver(const PermissionCatalogue& catalogue) : catalogue_(catalogue) {}

  Result<void> reach(const std::string& reference) {
    // Recorded before the members are followed, so sets that name each other end the walk, and a
    // permission reached twice adds its scope entries once.
    if (!visited_.insert(reference).second) return {};
    auto parts = split_reference(reference);
    auto manifest = parts ? catalogue_.find(parts->first) : catalogue_.end();
    if (manifest == catalogue_.end()) return unknown(reference);
    // Both views point into the reference, and parts holds a value here, since a reference without
    // a colon already ended as unknown.
    auto [group, identifier] = *parts;
    if (const auto* set = manifest->second.set(identifier)) {
      for (const auto& member : set->members) {
        // A member without a colon belongs to the set's own group: "allow-close" in "core:window"
        // becomes "core:window:allow-close".
        auto reached = reach(
            member.find(':') == std::string::npos ? fmt::format("{}:{}", group, member) : member);
        if (!reached) return reached;
      }
      return {};
    }
    if (const auto* permission = manifest->second.permission(identifier)) {
      return apply(group, *permission);
    }
    return unknown(reference);
  }

  Capability take() { return std::move(grant_); }

 private:
  static Result<void> unknown(std::string_view reference) {
    return fail(fmt::format("unknown permission `{}`", reference));
  }

  Result<void> apply(std::string_view group, const Permission& permission) {
    if (permission.scope_allowed || permission.scope_denied) {
      // Scopes are kept per group, with no place for one that covers single commands, so a
      // permission holding both stops the resolving.
      if (!permission.commands_allowed.empty() || !permission.commands_denied.empty()) {
        return fail(fmt::format("permission `{}` scopes single commands, which is not supported",
                                permission.identifier));
      }
      auto& scope = grant_.group_scopes[std::string(group_name(group))];
      const auto append = [](auto& into, const auto& values) {
        if (values) into.insert(into.end(), values->begin(), values->end());
      };
      append(scope.allowed, permission.scope_allowed);
      append(scope.denied, permission.scope_denied);
    }
    for (const auto& command : permission.commands_allowed) {
      // A command allowed by several permissions keeps its first entry; nothing is lost, as the
      // entries drawn here are identical.
      grant_.allowed_commands.try_emplace(command_key(group, command),
                                          std::vector{every_local_window()});
    }
    for (const auto& command : permission.commands_denied) {
      grant_.denied_commands.try_emplace(command_key(group, command),
                                         std::vector{every_local_window()});
    }
    return {};
  }

  const PermissionCatalogue& catalogue_;
  std::set<std::string> visited_;
  Capability grant_;
};

bool entry_matches(const CommandEntry& entry, const CallSource& source) {
  if (entry.context == ExecutionContext::Local) {
    if (!source.local) return false;
  } else {
    if (source.local) return false;
    bool from_pattern = false;
    for (const auto& url : entry.remote_urls) from_pattern |= glob_match(url, source.url);
    if (!from_pattern) return false;
  }
  // A match on the window or on the webview is enough; an entry with both lists empty matches
  // nothing.
  for (const auto& pattern : entry.windows) {
    if (glob_match(pattern, source.window)) return true;
  }
  for (const auto& pattern : entry.webviews) {
    if (glob_match(pattern, source.webview)) return true;
  }
  return false;
}

// The pointers lead into the map's own vectors and stay good only while those are unchanged.
std::vector<const CommandEntry*> matching(
    const std::map<std::string, std::vector<CommandEntry>, std::less<>>& commands,
    std::string_view key, const CallSource& source) {
  std::vector<const CommandEntry*> found;
  auto listed = commands.find(key);
  if (listed == commands.end()) return found;
  for (const auto& entry : listed->second) {
    if (entry_matches(entry, source)) found.push_back(&entry);
  }
  return found;
}

}  // namespace

const Permission* PermissionManifest::permission(std::string_view identifier) const {
  auto found = permissions.find(identifier);
  return found == permissions.end() ? nullptr : &found->second;
}

const PermissionSet* PermissionManifest::set(std::string_view identifier) const {
  // The name is reserved for default_set; an entry called "default" in permission_sets would not
  // be found.
  if (identifier == "default") return default_set ? &*default_set : nullptr;
  auto found = permission_sets.find(identifier);
  return found == permission_sets.end() ? nullptr : &found->second;
}

// Iterative, with one point to come back to: the last "*" seen.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0;
  std::optional<std::size_t> star;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star) {
      // Backs up to just after the star and lets it take one more character. For "a*c" and "abcc"
      // the star first takes "b", but matching the first "c" leaves text over, so it ends up
      // taking "bc".
      p = *star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Only stars may be left over, so "tel:*" matches "tel:" while "tel:?" does not.
  return p == pattern.size();
}

std::string command_key(std::string_view group, std::string_view command) {
  return fmt::format("plugin:{}|{}", group_name(group), command);
}

Result<Capability> resolve_capability(const PermissionCatalogue& catalogue,
                                      const std::vector<std::string>& references) {
  Resolver resolver(catalogue);
  for (const auto& reference : references) {
    auto reached = resolver.reach(reference);
    if (!reached) return fail(reached.error());
  }
  return resolver.take();
}

PermissionAuthority::PermissionAuthority(PermissionCatalogue catalogue, Capability grant)
    : catalogue_(std::move(catalogue)), grant_(std::move(grant)) {}

Result<std::vector<const CommandEntry*>> PermissionAuthority::check(
    std::string_view key, const CallSource& source) const {
  auto allowed = matching(grant_.allowed_commands, key, source);
  // One matching denial overrules the allowances, whatever order the two were granted in. A key
  // with no entry is refused too.
  if (allowed.empty() || !matching(grant_.denied_commands, key, source).empty()) {
    return fail(fmt::format("Command {} not allowed by ACL", key));
  }
  return allowed;
}

const Scope* PermissionAuthority::group_scope(std::string_view group) const {
  auto found = grant_.group_scopes.find(group);
  // Null means the grant has no scope for the group, which differs from a scope with empty lists.
  return found == grant_.group_scopes.end() ? nullptr : &found->second;
}

}  // namespace larkscrib::shell
