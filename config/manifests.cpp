/*
 * Builds the permission manifests for the framework plugins and the application's own commands.
 * Each command yields an allow and a deny permission, and plugin manifests also carry a default
 * set listing what is granted together. The full collection starts from the framework manifests
 * and adds the application's. Permission identifiers and runtime command keys are spelled by two
 * separate helpers, because one uses hyphens and the other keeps the command name unchanged.
 */
#include "config/manifests.h"

#include "config/commands.h"

#include <algorithm>

namespace quillora::config {

namespace {

// The views refer to string literals, so these records can be copied and dropped freely.
struct PluginCommands {
  std::string_view manifest_key;
  // The commands of the plugin's default set, in the set's order, then the
  // commands it leaves out.
  std::vector<std::string_view> defaults;
  // These commands get permissions too, but have to be granted one by one.
  std::vector<std::string_view> others;
};

// The same command name may appear under several plugins, such as "new" or "set_icon"; the
// manifest key keeps them apart. Moving a name from the second list to the first widens what the
// plugin's default set grants.
std::vector<PluginCommands> core_plugins() {
  return {
      {"core:app",
       {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener", "remove_listener",
        "supports_multiple_windows"},
       {"app_show", "app_hide", "default_window_icon", "set_app_theme", "fetch_data_store_identifiers",
        "remove_data_store", "set_dock_visibility", "exit"}},
      {"core:event", {"listen", "unlisten", "emit", "emit_to"}, {}},
      {"core:image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"core:menu",
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
        "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
        "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"},
       {}},
      {"core:path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {}},
      {"core:resources", {"close"}, {}},
      {"core:tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
       {}},
      {"core:webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {"create_webview", "create_webview_window", "webview_close", "set_webview_size", "set_webview_position",
        "set_webview_focus", "set_webview_zoom", "webview_hide", "webview_show", "print", "reparent",
        "clear_all_browsing_data", "set_webview_background_color", "set_webview_auto_resize"}},
      {"core:window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
        "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
        "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"},
       {"create",
        "center",
        "request_user_attention",
        "set_enabled",
        "set_resizable",
        "set_maximizable",
        "set_minimizable",
        "set_closable",
        "set_title",
        "maximize",
        "unmaximize",
        "minimize",
        "unminimize",
        "show",
        "hide",
        "close",
        "destroy",
        "set_decorations",
        "set_shadow",
        "set_effects",
        "set_always_on_top",
        "set_always_on_bottom",
        "set_visible_on_all_workspaces",
        "set_content_protected",
        "set_size",
        "set_min_size",
        "set_max_size",
        "set_size_constraints",
        "set_position",
        "set_fullscreen",
        "set_simple_fullscreen",
        "set_focus",
        "set_focusable",
        "set_skip_taskbar",
        "set_cursor_grab",
        "set_cursor_visible",
        "set_cursor_icon",
        "set_cursor_position",
        "set_ignore_cursor_events",
        "start_dragging",
        "start_resize_dragging",
        "set_progress_bar",
        "set_badge_count",
        "set_overlay_icon",
        "set_badge_label",
        "set_icon",
        "set_title_bar_style",
        "set_theme",
        "toggle_maximize",
        "set_background_color",
        "set_traffic_light_position"}},
  };
}

// An allow and a deny permission for each command.
void add_command_permissions(Manifest& manifest, std::string_view command) {
  for (std::string_view prefix : {"allow", "deny"}) {
    // The command goes into exactly one of the two lists: for "git_log", "allow-git-log" has it
    // under `allow` and "deny-git-log" has it under `deny`.
    Permission permission{permission_identifier(prefix, command), {}, {}};
    (prefix == "allow" ? permission.allow : permission.deny).emplace_back(command);
    manifest.permissions.emplace(permission.identifier, std::move(permission));
  }
}

// Creates permissions for both lists but enters only the `defaults` in the default set, in the
// order given.
Manifest plugin_manifest(std::string_view key, const std::vector<std::string_view>& defaults,
                         const std::vector<std::string_view>& others) {
  // The default set is created here even if it stays empty, because the loop below dereferences
  // it.
  Manifest manifest{std::string(key), PermissionSet{"default", {}}, {}};
  for (std::string_view command : defaults) {
    add_command_permissions(manifest, command);
    // The set stores identifiers, not commands, so the spelling must match the one used when the
    // permission was added; both come from the same helper.
    manifest.default_set->members.push_back(permission_identifier("allow", command));
  }
  for (std::string_view command : others) {
    add_command_permissions(manifest, command);
  }
  return manifest;
}

}  // namespace

// Joins prefix and command with a hyphen and turns underscores into hyphens, so "allow" and
// "git_commit_diff" give "allow-git-commit-diff". Two commands that differ only in "_" and "-"
// would share an identifier.
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string identifier(prefix);
  identifier += '-';
  for (char c : command) {
    identifier += c == '_' ? '-' : c;
  }
  return identifier;
}

// Gives the name under which a command is known at run time. Application commands keep their plain
// name, while "core:window" with "set_title" gives "plugin:window|set_title" and "updater" with
// "check" gives "plugin:updater|check".
std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == kAppManifestKey) {
    return std::string(command);
  }
  std::string_view plugin = manifest_key;
  if (plugin.starts_with("core:")) {
    // Five is the length of "core:"; the bare key "core" has no colon and is left whole.
    plugin.remove_prefix(5);
  }
  std::string key = "plugin:";
  key += plugin;
  key += '|';
  key += command;
  return key;
}

Manifest application_manifest(std::span<const std::string_view> commands) {
  // Unlike a plugin, the application has no default set, so its commands are covered only by
  // permissions named individually.
  Manifest manifest{std::string(kAppManifestKey), std::nullopt, {}};
  for (std::string_view command : commands) {
    add_command_permissions(manifest, command);
  }
  return manifest;
}

Manifests framework_manifests() {
  Manifests manifests;
  // This manifest has no permissions of its own; it only gathers the default sets of the plugins.
  Manifest core{"core", PermissionSet{"default", {}}, {}};
  // The order in which "core:default" takes the plugins' default sets.
  for (std::string_view plugin : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}) {
    // Each member names another manifest's default set, such as "core:path:default". The nine
    // names have to agree with the keys in `core_plugins`, so a plugin added there needs an entry
    // here to be part of the core default.
    core.default_set->members.push_back("core:" + std::string(plugin) + ":default");
  }
  manifests.emplace(core.key, std::move(core));
  for (const auto& plugin : core_plugins()) {
    manifests.emplace(std::string(plugin.manifest_key),
                      plugin_manifest(plugin.manifest_key, plugin.defaults, plugin.others));
  }

  Manifest dialog = plugin_manifest("dialog", {"message", "save", "open"}, {});
  // Two more names for the message command, as the dialog plugin offers them.
  for (std::string_view alias : {"ask", "confirm"}) {
    // Written by hand because the permission is named after the alias but covers "message";
    // `add_command_permissions` would list "ask" or "confirm" as the command. The aliases are not
    // added to the default set, which already allows "message" under its own name.
    dialog.permissions.emplace("allow-" + std::string(alias),
                               Permission{"allow-" + std::string(alias), {"message"}, {}});
    dialog.permissions.emplace("deny-" + std::string(alias), Permission{"deny-" + std::string(alias), {}, {"message"}});
  }
  manifests.emplace(dialog.key, std::move(dialog));
  manifests.emplace("updater", plugin_manifest("updater", {"check", "download", "install", "download_and_install"}, {}));
  return manifests;
}

// Builds the whole collection anew on every call.
Manifests all_manifests() {
  Manifests manifests = framework_manifests();
  Manifest app = application_manifest(application_commands());
  manifests.emplace(app.key, std::move(app));
  return manifests;
}

}  // namespace quillora::config
