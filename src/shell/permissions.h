#pragma once
// Which shell and plug-in commands a page may call. The catalogue names every command group's
// commands through allow and deny permissions bundled into sets; the grant, drawn from it, lists
// the commands that pages may call; the authority holds both and decides each "plugin:" call.
// Members start empty, so designated initializers may leave them out.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace larkscrib::shell {

struct Permission {
  std::string identifier{};
  std::optional<std::string> description{};
  std::vector<std::string> commands_allowed{};
  std::vector<std::string> commands_denied{};
  std::optional<std::vector<nlohmann::json>> scope_allowed{};
  std::optional<std::vector<nlohmann::json>> scope_denied{};
  std::optional<std::vector<std::string>> platforms{};
  std::optional<std::uint64_t> version{};

  bool operator==(const Permission&) const = default;
};

struct PermissionSet {
  std::string identifier{};
  std::string description{};
  // A bare identifier of the same group, or "<group key>:<identifier>" of another group; group
  // keys may hold colons, identifiers never do.
  std::vector<std::string> members{};

  bool operator==(const PermissionSet&) const = default;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set{};
  std::map<std::string, Permission, std::less<>> permissions{};
  std::map<std::string, PermissionSet, std::less<>> permission_sets{};
  std::optional<nlohmann::json> global_scope_schema{};

  const Permission* permission(std::string_view identifier) const;
  const PermissionSet* set(std::string_view identifier) const;  // "default" or a named set
};

// Group key ("core:window", "opener") to its manifest, in byte order of the keys.
using PermissionCatalogue = std::map<std::string, PermissionManifest, std::less<>>;

struct Scope {
  std::vector<nlohmann::json> allowed{};
  std::vector<nlohmann::json> denied{};

  bool operator==(const Scope&) const = default;
};

enum class ExecutionContext { Local, Remote };

struct CommandEntry {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> remote_urls{};  // address patterns, for a remote entry only
  std::vector<std::string> windows{};      // label patterns ("*", "settings-?")
  std::vector<std::string> webviews{};
  std::optional<std::uint64_t> scope{};  // into `Capability::command_scopes`

  bool operator==(const CommandEntry&) const = default;
};

// The page permission grant.
struct Capability {
  // "plugin:<group>|<command>" to its entries, in byte order of the keys.
  std::map<std::string, std::vector<CommandEntry>, std::less<>> allowed_commands{};
  std::map<std::string, std::vector<CommandEntry>, std::less<>> denied_commands{};
  std::map<std::uint64_t, Scope> command_scopes{};
  std::map<std::string, Scope, std::less<>> group_scopes{};  // by group name, "opener"
  bool check_app_commands = false;

  bool operator==(const Capability&) const = default;
};

// Where a page call comes from.
struct CallSource {
  std::string_view window{};
  std::string_view webview{};
  bool local = true;       // the page was served from the program's own files
  std::string_view url{};  // the page's address, read for a remote page only
};

// Matches a label against a glob pattern: "*" stands for any run of characters, "?" for one.
bool glob_match(std::string_view pattern, std::string_view text);

// The key under which a page reaches a command of a group: "core:window" and `close` give
// "plugin:window|close", "opener" and `open_url` give "plugin:opener|open_url".
std::string command_key(std::string_view group, std::string_view command);

// The grant that the given permission references reach, each a "<group key>:<identifier>"
// ("core:default", "core:window:allow-close"); fails on a reference the catalogue lacks.
Result<Capability> resolve_capability(const PermissionCatalogue& catalogue,
                                      const std::vector<std::string>& references);

class PermissionAuthority {
 public:
  PermissionAuthority(PermissionCatalogue catalogue, Capability grant);

  // The entries that allow `key` for `source`, or the refusal "Command {key} not allowed by ACL".
  Result<std::vector<const CommandEntry*>> check(std::string_view key,
                                                 const CallSource& source) const;
  const Scope* group_scope(std::string_view group) const;

  const PermissionCatalogue& catalogue() const { return catalogue_; }
  const Capability& grant() const { return grant_; }

 private:
  PermissionCatalogue catalogue_;
  Capability grant_;
};

// The seventeen manifests of the shell's and its plug-ins' command groups.
PermissionCatalogue permission_catalogue();
// What the program's grant is drawn from: default sets and single permissions of the catalogue.
const std::vector<std::string>& app_capability_references();
// The program's grant, as resolved from the catalogue when the program was written.
Capability app_capability();

}  // namespace larkscrib::shell
