// The permission catalogue and the program's grant as constant data.
#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "shell/permissions.h"

namespace larkscrib::shell {

namespace {

// One command group. Every command has the pair of permissions "allow-<name>" and
// "deny-<name>" (its name with "-" for "_"), so a group is written as its commands.
// A member of the default set is written as a command when it is that command's allow
// permission; a member holding "-" or ":" is a permission or set reference as it stands.
struct GroupText {
  // The part of a reference before its last colon, so a core group keeps its "core:" here, unlike
  // in GrantText.
  std::string_view key;
  // Names are separated by blanks, so where a list runs over several literals, each one but the
  // last must end in a blank or two names fuse into one.
  std::string_view commands;     // in byte order
  std::string_view default_set;  // in the set's listed order
};

// The "core" row has no commands of its own; its default set only leads on to the default sets of
// nine other rows. An empty default set, as in "global-shortcut", is still a set: a reference to
// it resolves and grants nothing.
constexpr GroupText kGroups[] = {
    {"autostart", "disable enable is_enabled", "enable disable is_enabled"},
    {"core", "",
     "core:path:default core:event:default core:window:default core:webview:default "
     "core:app:default core:image:default core:resources:default core:menu:default "
     "core:tray:default"},
    {"core:app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier "
     "name register_listener remove_data_store remove_listener set_app_theme set_dock_visibility "
     "shell_version version",
     "version name shell_version identifier bundle_type register_listener remove_listener"},
    {"core:event", "emit emit_to listen unlisten", "listen unlisten emit emit_to"},
    {"core:image", "from_bytes from_path new rgba size", "new from_bytes from_path rgba size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     "new append prepend insert remove remove_at items get popup create_default set_as_app_menu "
     "set_as_window_menu text set_text is_enabled set_enabled set_accelerator "
     "set_as_windows_menu_for_nsapp set_as_help_menu_for_nsapp is_checked set_checked set_icon"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "resolve_directory resolve normalize join dirname extname basename is_absolute"},
    {"core:resources", "close", "close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "new get_by_id remove_by_id set_icon set_menu set_tooltip set_title set_visible "
     "set_temp_dir_path set_icon_as_template set_show_menu_on_left_click"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
     "internal_toggle_devtools print reparent set_webview_auto_resize "
     "set_webview_background_color set_webview_focus set_webview_position set_webview_size "
     "set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"core:window",
     "available_monitors center close create current_monitor cursor_position destroy "
     "get_all_windows hide inner_position inner_size internal_toggle_maximize is_always_on_top "
     "is_closable is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
     "is_minimizable is_minimized is_resizable is_visible maximize minimize monitor_from_point "
     "outer_position outer_size primary_monitor request_user_attention scale_factor "
     "set_always_on_bottom set_always_on_top set_background_color set_badge_count "
     "set_badge_label set_closable set_content_protected set_cursor_grab set_cursor_icon "
     "set_cursor_position set_cursor_visible set_decorations set_effects set_enabled set_focus "
     "set_focusable set_fullscreen set_icon set_ignore_cursor_events set_max_size "
     "set_maximizable set_min_size set_minimizable set_overlay_icon set_position "
     "set_progress_bar set_resizable set_shadow set_simple_fullscreen set_size "
     "set_size_constraints set_skip_taskbar set_theme set_title set_title_bar_style "
     "set_visible_on_all_workspaces show start_dragging start_resize_dragging theme title "
     "toggle_maximize unmaximize unminimize",
     "get_all_windows scale_factor inner_position outer_position inner_size outer_size "
     "is_fullscreen is_minimized is_maximized is_focused is_decorated is_resizable "
     "is_maximizable is_minimizable is_closable is_visible is_enabled title current_monitor "
     "primary_monitor monitor_from_point available_monitors cursor_position theme "
     "is_always_on_top internal_toggle_maximize"},
    {"global-shortcut", "is_registered register register_all unregister unregister_all", ""},
    {"notification",
     "batch cancel check_permissions create_channel delete_channel get_active get_pending "
     "is_permission_granted list_channels notify permission_state register_action_types "
     "register_listener remove_active request_permission show",
     "is_permission_granted request_permission notify register_action_types register_listener "
     "cancel get_pending remove_active get_active check_permissions show batch list_channels "
     "delete_channel create_channel permission_state"},
    {"opener", "open_path open_url reveal_item_in_dir",
     "open_url reveal_item_in_dir allow-default-urls"},
    {"shell", "execute kill open spawn stdin_write", "open"},
    {"store",
     "clear delete entries get get_store has keys length load reload reset save set values",
     "load get_store set get has delete clear reset keys values entries length reload save"},
    {"updater", "check download download_and_install install",
     "check download install download_and_install"},
};

// The one permission outside the pair rule: the addresses the opener may open.
constexpr std::string_view kOpenerUrlsGroup = "opener";
// The "-" in it makes manifest_of keep it as it stands in the opener's default set, and the
// resolver then puts "opener:" before it.
constexpr std::string_view kOpenerUrlsPermission = "allow-default-urls";
constexpr std::string_view kOpenerUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// The program's grant, command by command, under each group's name.
struct GrantText {
  // The name as it appears in a command key, without "core:", so "window" here stands for the row
  // "core:window" above.
  std::string_view group;
  std::string_view commands;
};

// Holds what resolving app_capability_references() against kGroups yields: "window" lists the 26
// commands of its default set plus "close", and "global-shortcut" has no row because its default
// set is empty. app_capability reads this table without consulting the catalogue, so a change to a
// default set or a reference needs the same change here.
constexpr GrantText kGrant[] = {
    {"app", "bundle_type identifier name register_listener remove_listener shell_version version"},
    {"autostart", "disable enable is_enabled"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove "
     "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {"notification",
     "batch cancel check_permissions create_channel delete_channel get_active get_pending "
     "is_permission_granted list_channels notify permission_state register_action_types "
     "register_listener remove_active request_permission show"},
    {"opener", "open_url reveal_item_in_dir"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources", "close"},
    {"shell", "open"},
    {"store",
     "clear delete entries get get_store has keys length load reload reset save set values"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"updater", "check download download_and_install install"},
    {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
    {"window",
     "available_monitors close current_monitor cursor_position get_all_windows inner_position "
     "inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
     "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized "
     "is_resizable is_visible monitor_from_point outer_position outer_size primary_monitor "
     "scale_factor theme title"},
};

// Splits at whitespace and drops empty pieces, so an empty list gives an empty vector, not one
// empty name.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> found;
  std::istringstream stream{std::string(text)};
  for (std::string word; stream >> word;) found.push_back(std::move(word));
  return found;
}

// Turns "allow" and "is_enabled" into "allow-is-enabled". The replacement runs over the whole
// name, so the command's own spelling can't be recovered from it and is stored in the permission
// as well.
std::string permission_name(std::string_view kind, std::string_view command) {
  std::string name = fmt::format("{}-{}", kind, command);
  std::ranges::replace(name, '_', '-');
  return name;
}

PermissionManifest manifest_of(const GroupText& group) {
  PermissionManifest manifest;
  for (const auto& command : words(group.commands)) {
    auto allow = permission_name("allow", command);
    auto deny = permission_name("deny", command);
    // The key and the identifier use dashes while the command keeps its underscores, since command
    // keys are built from the command: "allow-get-store" allows "get_store".
    manifest.permissions[allow] = Permission{.identifier = allow, .commands_allowed = {command}};
    manifest.permissions[deny] = Permission{.identifier = deny, .commands_denied = {command}};
  }
  PermissionSet defaults{.identifier = "default", .description = ""};
  for (auto& member : words(group.default_set)) {
    // Command names in the table hold "_" but no "-", so a dash or colon marks a member that is
    // already complete. "is_enabled" becomes "allow-is-enabled", while "core:path:default" and
    // "allow-default-urls" pass unchanged.
    bool reference = member.find_first_of("-:") != std::string::npos;
    defaults.members.push_back(reference ? member : permission_name("allow", member));
  }
  // Set even when it has no members; left unset, the group's "default" reference would fail as an
  // unknown permission.
  manifest.default_set = std::move(defaults);
  return manifest;
}

}  // namespace

PermissionCatalogue permission_catalogue() {
  PermissionCatalogue catalogue;
  for (const auto& group : kGroups) catalogue.emplace(group.key, manifest_of(group));
  std::vector<nlohmann::json> urls;
  // The double braces make an object, {"url": "tel:*"}, which is the shape scope_admits_url looks
  // for.
  for (auto pattern : kOpenerUrls) urls.push_back({{"url", pattern}});
  std::string urls_id(kOpenerUrlsPermission);
  // Runs after the rows are in and uses the find result unchecked, so kGroups must keep its
  // "opener" row. The permission carries a scope and no commands, because the resolver refuses one
  // that holds both.
  catalogue.find(kOpenerUrlsGroup)->second.permissions[urls_id] =
      Permission{.identifier = urls_id, .scope_allowed = std::move(urls)};
  return catalogue;
}

// The grant as references, to be resolved against the catalogue. "core:window:allow-close" stands
// beside "core:default" because the window default set lacks "close".
const std::vector<std::string>& app_capability_references() {
  static const std::vector<std::string> references = {
      "core:default",         "core:window:allow-close",
      "autostart:default",    "global-shortcut:default",
      "notification:default", "opener:default",
      "shell:default",        "store:default",
      "updater:default",
  };
  return references;
}

// Builds the grant straight from kGrant, so no reference is resolved and none can turn out
// unknown. It lists no denied commands: a command is refused because it is absent here.
Capability app_capability() {
  Capability grant;
  for (const auto& group : kGrant) {
    for (const auto& command : words(group.commands)) {
      // The key must have the form command_key produces, such as "plugin:window|close", because
      // the authority looks it up as exact text. The entry holds for local pages only.
      grant.allowed_commands.emplace(
          fmt::format("plugin:{}|{}", group.group, command),
          std::vector{CommandEntry{.context = ExecutionContext::Local, .windows = {"*"}}});
    }
  }
  Scope opener;
  for (auto pattern : kOpenerUrls) opener.allowed.push_back({{"url", pattern}});
  // The name must be the one OpenerPlugin::name() gives, since the plug-in asks for its scope by
  // it; without this entry its open_url calls would be rejected.
  grant.group_scopes.emplace("opener", std::move(opener));
  return grant;
}

}  // namespace larkscrib::shell
