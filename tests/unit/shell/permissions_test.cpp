/*
 * Pins down the permission data and the rules that turn it into decisions. permission_catalogue()
 * holds the groups with their permissions and default sets, and resolve_capability() follows
 * references such as "files:default" through a catalogue and yields a Capability, the grant.
 * PermissionAuthority joins a catalogue with a grant, and its check() decides whether one command
 * may run for one window. Many expectations are exact counts, so a new group, command or default
 * member changes several numbers together.
 */
#include "shell/permissions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

namespace larkscrib::shell {
namespace {

// The commands that a group's permissions name, each once.
std::set<std::string> commands_of(const PermissionManifest& manifest) {
  // A command is named by both its allow and its deny permission, and the set counts it once. A
  // permission that carries only a scope adds nothing.
  std::set<std::string> commands;
  for (const auto& [id, permission] : manifest.permissions) {
    commands.insert(permission.commands_allowed.begin(), permission.commands_allowed.end());
    commands.insert(permission.commands_denied.begin(), permission.commands_denied.end());
  }
  return commands;
}

// Shared by two tests, because the opener's permission and the scope in the program's grant must
// hold the same patterns in the same order.
std::vector<nlohmann::json> default_urls() {
  return {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
}

TEST(PermissionCatalogue, HoldsSeventeenGroupsWithTheirCounts) {
  struct Counts {
    std::string key;
    std::size_t commands, permissions, default_members;
  };
  // The numbers are commands, permissions and default members. Permissions are twice the commands,
  // as in 14 and 28 for core:app, except that opener has 7 for its 3 commands because one
  // permission carries only a scope. core has no commands, and its 9 members refer to other
  // groups. Keep the rows in the catalogue's key order, since the keys are compared as a list.
  const std::vector<Counts> expected = {
      {"autostart", 3, 6, 3},       {"core", 0, 0, 9},
      {"core:app", 14, 28, 7},      {"core:event", 4, 8, 4},
      {"core:image", 5, 10, 5},     {"core:menu", 22, 44, 22},
      {"core:path", 8, 16, 8},      {"core:resources", 1, 2, 1},
      {"core:tray", 11, 22, 11},    {"core:webview", 18, 36, 4},
      {"core:window", 76, 152, 26}, {"global-shortcut", 5, 10, 0},
      {"notification", 16, 32, 16}, {"opener", 3, 7, 3},
      {"shell", 5, 10, 1},          {"store", 14, 28, 14},
      {"updater", 4, 8, 4},
  };
  const auto catalogue = permission_catalogue();
  std::vector<std::string> keys;
  std::size_t commands = 0, permissions = 0;
  for (const auto& [key, manifest] : catalogue) {
    keys.push_back(key);
    commands += commands_of(manifest).size();
    permissions += manifest.permissions.size();
  }
  std::vector<std::string> expected_keys;
  for (const auto& group : expected) expected_keys.push_back(group.key);
  // Ends the test on a difference, because at() below would throw for a group that is absent.
  ASSERT_EQ(keys, expected_keys);
  // The table's first column adds up to 209, and two permissions for each plus the opener's extra
  // one give 419.
  EXPECT_EQ(commands, 209u);
  EXPECT_EQ(permissions, 419u);

  for (const auto& group : expected) {
    SCOPED_TRACE(group.key);
    const auto& manifest = catalogue.at(group.key);
    EXPECT_EQ(commands_of(manifest).size(), group.commands);
    EXPECT_EQ(manifest.permissions.size(), group.permissions);
    ASSERT_TRUE(manifest.default_set);
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->members.size(), group.default_members);
    EXPECT_TRUE(manifest.permission_sets.empty());
    // Asking for a set that does not exist gives null, not an error.
    EXPECT_EQ(manifest.set("other"), nullptr);
    EXPECT_FALSE(manifest.global_scope_schema);
  }
}

TEST(PermissionCatalogue, EveryCommandHasItsAllowAndDenyPermissionAndNothingElse) {
  for (const auto& [key, manifest] : permission_catalogue()) {
    for (const auto& command : commands_of(manifest)) {
      SCOPED_TRACE(key + " " + command);
      // Commands are written with underscores and permission identifiers with hyphens, so
      // create_webview belongs to allow-create-webview.
      std::string suffix = command;
      std::replace(suffix.begin(), suffix.end(), '_', '-');
      const auto* allow = manifest.permission("allow-" + suffix);
      const auto* deny = manifest.permission("deny-" + suffix);
      ASSERT_TRUE(allow && deny);
      // Comparing whole permissions also shows that the fields not named here keep their defaults,
      // so an allow permission denies nothing and carries no scope.
      EXPECT_EQ(*allow,
                (Permission{.identifier = "allow-" + suffix, .commands_allowed = {command}}));
      EXPECT_EQ(*deny, (Permission{.identifier = "deny-" + suffix, .commands_denied = {command}}));
    }
    // Only the opener's scoped permission stands outside the pairs.
    const std::size_t extra = key == "opener" ? 1 : 0;
    // With each pair already found above, the count rules out anything further; for opener that is
    // 2 * 3 + 1 = 7.
    EXPECT_EQ(manifest.permissions.size(), 2 * commands_of(manifest).size() + extra) << key;
  }
  // Kept in a variable because permission() returns a pointer into the catalogue, which would
  // dangle after a temporary.
  const auto catalogue = permission_catalogue();
  const auto* urls = catalogue.at("opener").permission("allow-default-urls");
  ASSERT_NE(urls, nullptr);
  EXPECT_EQ(*urls,
            (Permission{.identifier = "allow-default-urls", .scope_allowed = default_urls()}));
}

TEST(PermissionCatalogue, DefaultSetsKeepTheirListedOrder) {
  const auto catalogue = permission_catalogue();
  using Members = std::vector<std::string>;
  // Members compare in order, and they stand as listed rather than sorted: allow-listen comes
  // before allow-emit.
  EXPECT_EQ(catalogue.at("core:event").default_set->members,
            (Members{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(catalogue.at("opener").default_set->members,
            (Members{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  EXPECT_EQ(catalogue.at("core").default_set->members,
            (Members{"core:path:default", "core:event:default", "core:window:default",
                     "core:webview:default", "core:app:default", "core:image:default",
                     "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(catalogue.at("core:app").default_set->members,
            (Members{"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
                     "allow-bundle-type", "allow-register-listener", "allow-remove-listener"}));
  EXPECT_EQ(catalogue.at("shell").default_set->members, (Members{"allow-open"}));
  EXPECT_EQ(catalogue.at("core:window").default_set->members.front(), "allow-get-all-windows");
  EXPECT_EQ(catalogue.at("core:window").default_set->members.back(),
            "allow-internal-toggle-maximize");
  EXPECT_EQ(catalogue.at("store").default_set->members.front(), "allow-load");

  // Permissions walk in byte order: allow before deny, a name before its extensions.
  Members walked;
  for (const auto& [id, permission] : catalogue.at("core:event").permissions) walked.push_back(id);
  EXPECT_EQ(walked, (Members{"allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten",
                             "deny-emit", "deny-emit-to", "deny-listen", "deny-unlisten"}));
}

TEST(AppCapability, GrantsTheDefaultSetsByGroup) {
  const auto grant = app_capability();
  // The sum of the counts per group below.
  EXPECT_EQ(grant.allowed_commands.size(), 129u);
  // A new count starts whenever the group name changes, so this relies on the keys of one group
  // being adjacent.
  std::vector<std::pair<std::string, std::size_t>> per_group;
  for (const auto& [key, entries] : grant.allowed_commands) {
    // In "plugin:window|close" the bar is at index 13, so 13 - 7 = 6 characters from index 7 give
    // "window". Keys of the core groups carry no "core:" prefix.
    auto group = key.substr(7, key.find('|') - 7);  // after "plugin:"
    if (per_group.empty() || per_group.back().first != group) per_group.emplace_back(group, 0);
    ++per_group.back().second;
    EXPECT_EQ(entries, (std::vector{CommandEntry{.windows = {"*"}}})) << key;
  }
  // These need not equal the default sets. opener has 3 default members but 2 commands here, since
  // the third is a scope and lands in group_scopes. window has 27 against 26 default members, so
  // the references reach one command more. global-shortcut is absent because its default set is
  // empty.
  EXPECT_EQ(per_group, (std::vector<std::pair<std::string, std::size_t>>{
                           {"app", 7},
                           {"autostart", 3},
                           {"event", 4},
                           {"image", 5},
                           {"menu", 22},
                           {"notification", 16},
                           {"opener", 2},
                           {"path", 8},
                           {"resources", 1},
                           {"shell", 1},
                           {"store", 14},
                           {"tray", 11},
                           {"updater", 4},
                           {"webview", 4},
                           {"window", 27},
                       }));
  EXPECT_TRUE(grant.denied_commands.empty());
  EXPECT_TRUE(grant.command_scopes.empty());
  ASSERT_EQ(grant.group_scopes.size(), 1u);
  EXPECT_EQ(grant.group_scopes.at("opener"), (Scope{.allowed = default_urls()}));
  // While this is false, the grant decides on plug-in commands and leaves the program's own
  // commands alone.
  EXPECT_FALSE(grant.check_app_commands);
}

TEST(AppCapability, IsWhatTheCatalogueResolvesTo) {
  // Resolves the program's references afresh and compares the whole grant, so a change to the
  // catalogue or the references shows up here until app_capability() agrees with it.
  auto resolved = resolve_capability(permission_catalogue(), app_capability_references());
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, app_capability());
}

// A small catalogue shows what a reference reaches, apart from the program's own.
TEST(ResolveCapability, FollowsReferencesAndCollectsGroupScopes) {
  const nlohmann::json home = {{"path", "~/*"}};
  PermissionCatalogue catalogue;
  auto& files = catalogue["files"];
  files.permissions["allow-read"] = {.identifier = "allow-read", .commands_allowed = {"read"}};
  files.permissions["deny-write"] = {.identifier = "deny-write", .commands_denied = {"write"}};
  files.permissions["home"] = {.identifier = "home", .scope_allowed = std::vector{home}};
  // Resolving this set can end only if a reference that was already followed is not followed
  // again.
  files.default_set = {
      "default", "", {"allow-read", "deny-write", "home", "default"}};  // names itself
  catalogue["core"].default_set = {"default", "", {"files:home"}};

  // The path runs from core's default set to files:home, which holds a scope and no command. The
  // scope is filed under "files", the group that owns the permission, and not under "core" where
  // the search began.
  auto only_scope = resolve_capability(catalogue, {"core:default"});
  ASSERT_TRUE(only_scope) << only_scope.error();
  EXPECT_TRUE(only_scope->allowed_commands.empty());
  EXPECT_EQ(only_scope->group_scopes.at("files"), (Scope{.allowed = {home}}));

  // Allowed and denied commands go into separate maps under the key "plugin:", group, bar,
  // command. The scope is reached through both references here.
  auto all = resolve_capability(catalogue, {"files:default", "core:default"});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->allowed_commands.size(), 1u);
  EXPECT_TRUE(all->allowed_commands.contains("plugin:files|read"));
  EXPECT_TRUE(all->denied_commands.contains("plugin:files|write"));
  EXPECT_EQ(all->group_scopes.at("files"), (Scope{.allowed = {home}}));  // reached twice, held once

  // An unknown permission in a known group, an unknown group and a name without a group all fail,
  // and the message repeats the reference as written.
  for (std::string reference : {"files:allow-delete", "paths:default", "default"}) {
    auto missing = resolve_capability(catalogue, {reference});
    ASSERT_FALSE(missing) << reference;
    EXPECT_EQ(missing.error(), fmt::format("unknown permission `{}`", reference));
  }
}

TEST(PermissionCheck, DecidesEveryPluginCommandByTheGrant) {
  const PermissionAuthority authority(permission_catalogue(), app_capability());
  struct Case {
    std::string key;
    std::string window;
    bool allowed;
  };
  // Keys are compared exactly, so another letter case, a trailing space, a "core:" prefix or a
  // missing command part is refused even for a group that is granted. Real commands outside the
  // default sets, such as app_hide, are refused with the same message.
  std::vector<Case> cases = {
      {"plugin:window|close", "onboarding", true},
      {"plugin:window|close", "a-window-made-later", true},  // "*" covers every label
      {"plugin:app|version", "settings", true},
      {"plugin:app|shell_version", "settings", true},
      {"plugin:shell|open", "settings", true},
      {"plugin:opener|open_url", "history", true},
      {"plugin:notification|request_permission", "settings", true},
      {"plugin:event|unlisten", "indicator", true},
      {"plugin:window|set_title", "settings", false},
      {"plugin:window|create", "settings", false},
      {"plugin:webview|create_webview", "settings", false},
      {"plugin:app|app_hide", "settings", false},
      {"plugin:opener|open_path", "settings", false},
      {"plugin:core:window|close", "settings", false},
      {"plugin:window", "settings", false},
      {"plugin:Window|close", "settings", false},
      {"plugin:window|close ", "settings", false},
  };
  // The shell group has 5 commands and its default set allows only open, which leaves these four.
  for (auto command : {"execute", "spawn", "kill", "stdin_write"}) {
    cases.push_back({fmt::format("plugin:shell|{}", command), "settings", false});
  }
  // Read from the catalogue and not typed out, so the whole group is covered; none of it is
  // granted.
  for (const auto& command : commands_of(authority.catalogue().at("global-shortcut"))) {
    cases.push_back({"plugin:global-shortcut|" + command, "settings", false});
  }
  // 17 written out, 4 for shell and 5 for global-shortcut. This fails if the catalogue loop adds
  // fewer cases than expected.
  ASSERT_EQ(cases.size(), 17u + 4 + 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " from " + c.window);
    auto checked = authority.check(c.key, {.window = c.window, .webview = c.window});
    ASSERT_EQ(checked.ok(), c.allowed);
    if (c.allowed) {
      // On success the result lists the entries that matched, here the single one for "*".
      EXPECT_EQ(checked->size(), 1u);
    } else {
      EXPECT_EQ(checked.error(), fmt::format("Command {} not allowed by ACL", c.key));
    }
  }
  // Pages from anywhere but the program's own files are not covered.
  auto remote = authority.check("plugin:app|version",
                                {.window = "settings", .local = false, .url = "https://x.test/"});
  // The same command from the same window passes above, so only the origin of the page can make
  // this fail.
  EXPECT_FALSE(remote);
}

TEST(PermissionCheck, ADeniedEntryOutweighsAnAllowedOne) {
  Capability grant;
  // The allowed entry covers all windows and the denied one only "history". From "settings" just
  // the first matches; from "history" both do, and the denial wins.
  grant.allowed_commands["plugin:files|read"] = {CommandEntry{.windows = {"*"}}};
  grant.denied_commands["plugin:files|read"] = {CommandEntry{.windows = {"history"}}};
  // An empty catalogue is enough here, because the decision rests on the grant's entries.
  const PermissionAuthority authority({}, std::move(grant));
  EXPECT_TRUE(authority.check("plugin:files|read", {.window = "settings"}));
  EXPECT_FALSE(authority.check("plugin:files|read", {.window = "history"}));
}

TEST(GlobMatch, StarAndQuestionMark) {
  struct Case {
    std::string_view pattern, text;
    bool matches;
  };
  // A pattern must cover the whole text, so "settings" does not match "settings2". A star takes
  // any run of characters, including none and including slashes, and a question mark takes exactly
  // one. For "a*b*c" on "aXbYbZc" the first star can take "X" and the second "YbZ"; without the
  // final "c" no split works.
  for (const auto& c : std::vector<Case>{
           {"*", "", true},
           {"*", "settings", true},
           {"settings", "settings", true},
           {"settings", "settings2", false},
           {"set*", "settings", true},
           {"*ings", "settings", true},
           {"s?ttings", "settings", true},
           {"s?ttings", "sttings", false},
           {"https://*", "https://larkscrib.app/about", true},
           {"https://*", "http://larkscrib.app", false},
           {"https://*", "file:///etc/passwd", false},
           {"a*b*c", "aXbYbZc", true},
           {"a*b*c", "aXbYbZ", false},
           {"", "", true},
           {"", "x", false},
       }) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
}  // namespace larkscrib::shell
