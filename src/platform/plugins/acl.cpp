#include "platform/plugins/acl.hpp"

#include <algorithm>

namespace fw::plugins {

namespace {

// A grant of one permission for one command key. `scope` is the id of the
// command scope it carries, 0 for none.
struct Grant {
  std::string_view key;
  int scope;
};

// Every grant is for the window `main` only: print windows and any other
// window hold none.
constexpr std::string_view kWindowPattern = "main";

// The downloads folder is the only command scope of the file-system
// commands that write; ids 1 to 9 all carry it.
constexpr ScopeEntry kDownloads{"downloads-dir", "$HOME/Downloads", ""};

constexpr Grant kGrants[] = {
    // app (default set)
    {"plugin:app|version", 0},
    {"plugin:app|name", 0},
    {"plugin:app|shell_version", 0},
    {"plugin:app|identifier", 0},
    {"plugin:app|bundle_type", 0},
    {"plugin:app|register_listener", 0},
    {"plugin:app|remove_listener", 0},
    {"plugin:app|supports_multiple_windows", 0},
    // clipboard
    {"plugin:clipboard-manager|read_text", 0},
    {"plugin:clipboard-manager|write_text", 0},
    {"plugin:clipboard-manager|write_image", 0},
    // dialog: the default set (its ask and confirm use message), then
    // message, open and save once more
    {"plugin:dialog|message", 0},  // ask
    {"plugin:dialog|message", 0},  // confirm
    {"plugin:dialog|message", 0},  // message
    {"plugin:dialog|open", 0},
    {"plugin:dialog|save", 0},
    {"plugin:dialog|message", 0},
    {"plugin:dialog|open", 0},
    {"plugin:dialog|save", 0},
    // event (default set)
    {"plugin:event|listen", 0},
    {"plugin:event|unlisten", 0},
    {"plugin:event|emit", 0},
    {"plugin:event|emit_to", 0},
    // file system: scoped permissions in the order their scopes are numbered
    {"plugin:fs|create", 1},
    {"plugin:fs|copy_file", 2},
    {"plugin:fs|remove", 3},
    {"plugin:fs|rename", 4},
    {"plugin:fs|truncate", 5},
    {"plugin:fs|ftruncate", 6},
    {"plugin:fs|write", 7},
    {"plugin:fs|write_file", 8},
    {"plugin:fs|open", 8},
    {"plugin:fs|write", 8},
    {"plugin:fs|write_text_file", 9},
    // file system: unscoped permissions
    {"plugin:fs|exists", 0},
    {"plugin:fs|fstat", 0},
    {"plugin:fs|lstat", 0},
    {"plugin:fs|open", 0},
    {"plugin:fs|read", 0},
    {"plugin:fs|read_dir", 0},
    {"plugin:fs|read_file", 0},
    {"plugin:fs|read_text_file", 0},
    {"plugin:fs|read_text_file_lines", 0},
    {"plugin:fs|read_text_file_lines_next", 0},
    {"plugin:fs|seek", 0},
    {"plugin:fs|stat", 0},
    {"plugin:fs|unwatch", 0},
    {"plugin:fs|watch", 0},
    // image
    {"plugin:image|new", 0},
    // log: the default set and log once more
    {"plugin:log|log", 0},
    {"plugin:log|log", 0},
    // menu (default set)
    {"plugin:menu|append", 0},
    {"plugin:menu|create_default", 0},
    {"plugin:menu|get", 0},
    {"plugin:menu|insert", 0},
    {"plugin:menu|is_checked", 0},
    {"plugin:menu|is_enabled", 0},
    {"plugin:menu|items", 0},
    {"plugin:menu|new", 0},
    {"plugin:menu|popup", 0},
    {"plugin:menu|prepend", 0},
    {"plugin:menu|remove", 0},
    {"plugin:menu|remove_at", 0},
    {"plugin:menu|set_accelerator", 0},
    {"plugin:menu|set_as_app_menu", 0},
    {"plugin:menu|set_as_help_menu_for_nsapp", 0},
    {"plugin:menu|set_as_window_menu", 0},
    {"plugin:menu|set_as_windows_menu_for_nsapp", 0},
    {"plugin:menu|set_checked", 0},
    {"plugin:menu|set_enabled", 0},
    {"plugin:menu|set_icon", 0},
    {"plugin:menu|set_text", 0},
    {"plugin:menu|text", 0},
    // opener: the default set, then open_url with the URL scope
    {"plugin:opener|open_url", 0},
    {"plugin:opener|reveal_item_in_dir", 0},
    {"plugin:opener|open_url", 10},
    // path (default set)
    {"plugin:path|resolve_directory", 0},
    {"plugin:path|resolve", 0},
    {"plugin:path|normalize", 0},
    {"plugin:path|join", 0},
    {"plugin:path|dirname", 0},
    {"plugin:path|extname", 0},
    {"plugin:path|basename", 0},
    {"plugin:path|is_absolute", 0},
    // process: the default set, then exit and restart once more
    {"plugin:process|exit", 0},
    {"plugin:process|restart", 0},
    {"plugin:process|exit", 0},
    {"plugin:process|restart", 0},
    // resources (default set)
    {"plugin:resources|close", 0},
    // tray (default set)
    {"plugin:tray|new", 0},
    {"plugin:tray|get_by_id", 0},
    {"plugin:tray|remove_by_id", 0},
    {"plugin:tray|set_icon", 0},
    {"plugin:tray|set_menu", 0},
    {"plugin:tray|set_tooltip", 0},
    {"plugin:tray|set_title", 0},
    {"plugin:tray|set_visible", 0},
    {"plugin:tray|set_temp_dir_path", 0},
    {"plugin:tray|set_icon_as_template", 0},
    {"plugin:tray|set_icon_with_as_template", 0},
    {"plugin:tray|set_show_menu_on_left_click", 0},
    // updater (default set)
    {"plugin:updater|check", 0},
    {"plugin:updater|download", 0},
    {"plugin:updater|install", 0},
    {"plugin:updater|download_and_install", 0},
    // window: the default set (state queries and maximize toggling), then
    // set_title; nothing that moves, resizes, hides or closes the window
    {"plugin:window|get_all_windows", 0},
    {"plugin:window|scale_factor", 0},
    {"plugin:window|inner_position", 0},
    {"plugin:window|outer_position", 0},
    {"plugin:window|inner_size", 0},
    {"plugin:window|outer_size", 0},
    {"plugin:window|is_fullscreen", 0},
    {"plugin:window|is_minimized", 0},
    {"plugin:window|is_maximized", 0},
    {"plugin:window|is_focused", 0},
    {"plugin:window|is_decorated", 0},
    {"plugin:window|is_resizable", 0},
    {"plugin:window|is_maximizable", 0},
    {"plugin:window|is_minimizable", 0},
    {"plugin:window|is_closable", 0},
    {"plugin:window|is_visible", 0},
    {"plugin:window|is_enabled", 0},
    {"plugin:window|title", 0},
    {"plugin:window|current_monitor", 0},
    {"plugin:window|primary_monitor", 0},
    {"plugin:window|monitor_from_point", 0},
    {"plugin:window|available_monitors", 0},
    {"plugin:window|cursor_position", 0},
    {"plugin:window|theme", 0},
    {"plugin:window|is_always_on_top", 0},
    {"plugin:window|activity_name", 0},
    {"plugin:window|scene_identifier", 0},
    {"plugin:window|internal_toggle_maximize", 0},
    {"plugin:window|set_title", 0},
};

std::span<const ScopeEntry> command_scope_allow(int id) {
  static constexpr ScopeEntry kDownloadsScope[] = {kDownloads};
  if (id >= 1 && id <= 9) return kDownloadsScope;
  // Scope 10 (two documentation sites) adds nothing to the opener's global
  // scope, which already allows every http and https address.
  return {};
}

constexpr ScopeEntry kFsGlobal[] = {
    {"aws-credentials", "$HOME/.aws/credentials", ""},
    {"aws-config-dir", "$HOME/.aws", ""},
    {"", "$RESOURCE", ""},
    {"", "$RESOURCE/**", ""},
};

constexpr ScopeEntry kOpenerGlobal[] = {
    {"", "", "mailto:*"},
    {"", "", "tel:*"},
    {"", "", "http://*"},
    {"", "", "https://*"},
};

std::span<const ScopeEntry> global_allow(std::string_view key) {
  if (key.starts_with("plugin:fs|")) return kFsGlobal;
  if (key.starts_with("plugin:opener|")) return kOpenerGlobal;
  return {};
}

bool window_matches(std::string_view pattern, std::string_view label) {
  // The only pattern of this capability is a plain name; a glob with "*"
  // would match any run of characters.
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == label;
  std::string_view head = pattern.substr(0, star), tail = pattern.substr(star + 1);
  return label.size() >= head.size() + tail.size() && label.starts_with(head) && label.ends_with(tail);
}

}  // namespace

std::string not_allowed(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

const Acl& Acl::standard() {
  static const Acl acl;
  return acl;
}

Result<CommandScope> Acl::check(std::string_view key, const Caller& caller) const {
  // A page that is not the application's own gets nothing.
  if (!caller.local_origin) return fail(not_allowed(key));
  CommandScope scope;
  bool granted = false;
  for (const Grant& grant : kGrants) {
    if (grant.key != key || !window_matches(kWindowPattern, caller.window_label)) continue;
    granted = true;
    for (const ScopeEntry& entry : command_scope_allow(grant.scope)) scope.allow.push_back(entry);
  }
  if (!granted) return fail(not_allowed(key));
  for (const ScopeEntry& entry : global_allow(key)) scope.allow.push_back(entry);
  return scope;
}

std::vector<std::string> Acl::keys() const {
  std::vector<std::string> out;
  for (const Grant& grant : kGrants)
    if (std::find(out.begin(), out.end(), grant.key) == out.end()) out.emplace_back(grant.key);
  return out;
}

size_t Acl::grant_count(std::string_view key) const {
  return static_cast<size_t>(
      std::count_if(std::begin(kGrants), std::end(kGrants), [&](const Grant& g) { return g.key == key; }));
}

}  // namespace fw::plugins
