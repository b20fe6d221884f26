/*
 * Builds the permission table the access table is resolved from, and expands permission
 * references. Each manifest gets an allow and a deny permission per command, plus a default set;
 * core has only a default set, which gathers the core modules' defaults. resolve_permission walks
 * a reference through sets into single permissions and records each one once. The resolved entries
 * point into the table, so the table must outlive them and stay unchanged.
 */
#include "context/permission_table.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>

namespace vessmark {
namespace {

using Names = std::span<const std::string_view>;

// One manifest of the shell: its commands and the commands whose allow permission its default set
// holds, in the set's order.
struct ShellManifest {
  // The manifest name as stored in the table, for example core:window or deep-link.
  std::string_view name;
  Names commands;
  // Command names, not permission identifiers; build_permission_table turns each into its allow
  // identifier.
  Names defaults;
};

// The shell-version query of the app module.
constexpr std::string_view shell_version_command = "shell_version";

// The app module's command names in sorted order; the defaults below keep the default set's own
// order instead.
constexpr std::array<std::string_view, 16> app_commands{
    "app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
    "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
    "set_dock_visibility", shell_version_command, "supports_multiple_windows", "version"};
constexpr std::array<std::string_view, 8> app_defaults{
    "version", "name", shell_version_command, "identifier", "bundle_type", "register_listener",
    "remove_listener", "supports_multiple_windows"};

constexpr std::array<std::string_view, 4> event_commands{"emit", "emit_to", "listen", "unlisten"};
// The event default set covers all four commands, only in a different order.
constexpr std::array<std::string_view, 4> event_defaults{"listen", "unlisten", "emit", "emit_to"};

constexpr std::array<std::string_view, 5> image_commands{"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::array<std::string_view, 5> image_defaults{"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::array<std::string_view, 22> menu_commands{
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
    "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
    "set_text", "text"};
constexpr std::array<std::string_view, 22> menu_defaults{
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
    "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
    "set_checked", "set_icon"};

constexpr std::array<std::string_view, 8> path_commands{
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 8> path_defaults{
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"};

// Resources has no separate defaults: the manifest list below uses its commands as the default
// set.
constexpr std::array<std::string_view, 1> resources_commands{"close"};

constexpr std::array<std::string_view, 12> tray_commands{
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
    "set_visible"};
constexpr std::array<std::string_view, 12> tray_defaults{
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
    "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"};

constexpr std::array<std::string_view, 18> webview_commands{
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
    "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
    "webview_size"};
// The web view default set holds three queries and the devtools toggle; every other web view
// command needs its own allow permission.
constexpr std::array<std::string_view, 4> webview_defaults{
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"};

constexpr std::array<std::string_view, 79> window_commands{
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor",
    "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
    "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "request_user_attention", "scale_factor", "scene_identifier",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
    "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
    "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
    "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor", "set_icon",
    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
    "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme",
    "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
    "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize", "unminimize"};
// The window default set holds queries and the internal maximize toggle only; commands that change
// the window, such as close or set_title, need explicit grants like those the game capability
// lists.
constexpr std::array<std::string_view, 28> window_defaults{
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
    "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
    "theme", "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"};

constexpr std::array<std::string_view, 4> deep_link_commands{"get_current", "is_registered", "register",
                                                             "unregister"};
// Only get_current is in the deep-link default set; registering a scheme needs its own permission.
constexpr std::array<std::string_view, 1> deep_link_defaults{"get_current"};

constexpr std::array<std::string_view, 17> notification_commands{
    "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
    "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
    "register_listener", "remove_active", "remove_listener", "request_permission", "show"};
constexpr std::array<std::string_view, 17> notification_defaults{
    "is_permission_granted", "request_permission", "notify", "register_action_types", "register_listener",
    "remove_listener", "cancel", "get_pending", "remove_active", "get_active", "check_permissions", "show",
    "batch", "list_channels", "delete_channel", "create_channel", "permission_state"};

constexpr std::array<std::string_view, 4> updater_commands{"check", "download", "download_and_install",
                                                           "install"};
constexpr std::array<std::string_view, 4> updater_defaults{"check", "download", "install",
                                                           "download_and_install"};

constexpr std::array<std::string_view, 3> window_state_commands{"filename", "restore_state",
                                                                "save_window_state"};
constexpr std::array<std::string_view, 3> window_state_defaults{"filename", "restore_state",
                                                                "save_window_state"};

// Every manifest but "core", whose default set gathers the core modules' default sets.
const std::array<ShellManifest, 13> shell_manifests{{
    {"core:app", app_commands, app_defaults},
    {"core:event", event_commands, event_defaults},
    {"core:image", image_commands, image_defaults},
    {"core:menu", menu_commands, menu_defaults},
    {"core:path", path_commands, path_defaults},
    {"core:resources", resources_commands, resources_commands},
    {"core:tray", tray_commands, tray_defaults},
    {"core:webview", webview_commands, webview_defaults},
    {"core:window", window_commands, window_defaults},
    {"deep-link", deep_link_commands, deep_link_defaults},
    {"notification", notification_commands, notification_defaults},
    {"updater", updater_commands, updater_defaults},
    {"window-state", window_state_commands, window_state_defaults},
}};

// The members of "core"'s default set, in their stored order.
constexpr std::array<std::string_view, 9> core_defaults{
    "core:path:default", "core:event:default", "core:window:default", "core:webview:default",
    "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
    "core:tray:default"};

// Wraps member references into the set stored as a manifest's default permission.
PermissionSet default_set(std::vector<std::string> members) {
  return PermissionSet{"default", "", std::move(members)};
}

// The allow and the deny permission of every command.
PermissionManifest manifest_of(Names commands) {
  // Example: set_title yields allow-set-title, whose allow list holds set_title, and
  // deny-set-title, whose deny list holds it. emplace keeps the first entry, so a command listed
  // twice adds nothing new.
  PermissionManifest manifest;
  for (const std::string_view command : commands) {
    const std::string name(command);
    for (const bool allow : {true, false}) {
      Permission permission;
      permission.identifier = permission_identifier(allow ? "allow" : "deny", command);
      (allow ? permission.commands.allow : permission.commands.deny).push_back(name);
      manifest.permissions.emplace(permission.identifier, std::move(permission));
    }
  }
  return manifest;
}

// Resolves one reference into single permissions, appending to out those not yet in seen; manifest
// is the manifest a bare reference belongs to.
void expand(const PermissionTable& table, std::string_view manifest, std::string_view reference,
            std::vector<ResolvedPermission>& out, std::set<std::pair<std::string, std::string>>& seen,
            int depth) {
  // The built-in sets are two levels deep; a deeper chain can only be a loop.
  if (depth > 8) throw std::logic_error("permission sets refer to each other: " + std::string(reference));
  // The part after the last colon is the identifier and the rest is the manifest:
  // core:window:allow-close splits into core:window and allow-close, core:default into core and
  // default, and a bare allow-launch-game keeps the given manifest.
  std::string_view id = reference;
  if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
    manifest = reference.substr(0, colon);
    id = reference.substr(colon + 1);
  }
  const auto found = table.find(manifest);
  // An unknown manifest or identifier in a reference is thrown as logic_error, here and below.
  if (found == table.end()) throw std::logic_error("no permission manifest " + std::string(manifest));
  const PermissionManifest& m = found->second;
  // A single permission is tried before any set of the same name; one already in seen ends the
  // walk without output.
  if (const auto permission = m.permissions.find(std::string(id)); permission != m.permissions.end()) {
    if (seen.emplace(found->first, permission->first).second) out.push_back({found->first, &permission->second});
    return;
  }
  const PermissionSet* set = nullptr;
  // default names the manifest's default set, which is tried before any named set called default.
  if (id == "default" && m.default_permission) set = &*m.default_permission;
  if (const auto named = m.permission_sets.find(std::string(id)); !set && named != m.permission_sets.end()) {
    set = &named->second;
  }
  if (!set) throw std::logic_error("no permission " + std::string(reference) + " in " + found->first);
  // Members resolve in the set's own manifest: a shell default set's bare allow identifiers stay
  // in that manifest, while core's members name their manifests. Sets are not recorded in seen, so
  // only the depth limit stops a loop.
  for (const auto& member : set->permissions) expand(table, found->first, member, out, seen, depth + 1);
}

}  // namespace

// Joins prefix and command with a hyphen and turns every underscore of the command into a hyphen:
// (allow, toggle_maximize) gives allow-toggle-maximize.
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string identifier(prefix);
  identifier += '-';
  for (const char c : command) identifier += c == '_' ? '-' : c;
  return identifier;
}

// The program's manifest has per-command permissions only, and no default set.
PermissionManifest app_manifest(std::span<const std::string_view> commands) { return manifest_of(commands); }

PermissionTable build_permission_table(std::span<const std::string_view> program_commands) {
  PermissionTable table;
  // Emplaced first; insert_or_assign below would replace it if a shell manifest had the same name.
  table.emplace(std::string(app_manifest_name), app_manifest(program_commands));

  PermissionManifest core;
  // core holds no permissions of its own, only a default set whose members are the other core
  // modules' default sets.
  core.default_permission = default_set({core_defaults.begin(), core_defaults.end()});
  table.emplace("core", std::move(core));

  for (const auto& shell : shell_manifests) {
    PermissionManifest manifest = manifest_of(shell.commands);
    std::vector<std::string> members;
    // Each default set lists allow identifiers in the defaults array's order; for example,
    // core:event's default holds allow-listen, allow-unlisten, allow-emit and allow-emit-to.
    for (const std::string_view command : shell.defaults) members.push_back(permission_identifier("allow", command));
    manifest.default_permission = default_set(std::move(members));
    table.insert_or_assign(std::string(shell.name), std::move(manifest));
  }
  return table;
}

std::vector<ResolvedPermission> resolve_permission(const PermissionTable& table, std::string_view manifest,
                                                   std::string_view reference) {
  // seen spans the whole call, so a permission reached through two sets of one reference appears
  // once, in the order it is first met.
  std::vector<ResolvedPermission> out;
  std::set<std::pair<std::string, std::string>> seen;
  expand(table, manifest, reference, out, seen, 0);
  return out;
}

}  // namespace vessmark
