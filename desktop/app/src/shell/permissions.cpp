/*
 * Expands fixed tables of service and operation names into a flat list of grants, and answers
 * lookups against such a list. Each service has its own array; kGrants ties the array to the
 * service's name, and main_window_permissions() turns every operation found there into one
 * Permission. allows() then searches that list and denies whatever has no matching entry. An
 * operation added to an array is therefore granted at once, while a new array grants nothing until
 * kGrants names it.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <span>

namespace quira::app::shell {

namespace {

// Holds views only, so the arrays and literals it refers to must outlive it; the constexpr tables
// below last for the whole run.
struct ServiceGrant {
  std::string_view service;
  std::span<const std::string_view> operations;
};

// Operations are compared byte for byte with the part after the dot, so a misspelt entry leaves
// the real operation refused. An entry only lets the check pass; it does not carry out the
// operation.
constexpr std::string_view kApp[] = {"bundle_type", "identifier",  "name",
                                     "register_listener", "remove_listener", "supports_multiple_windows",
                                     "version", "shell_version"};
constexpr std::string_view kDialog[] = {"open", "save"};
// Names match whole, never by prefix: granting "emit" alone would not cover "emit_to", so each
// form has its own entry.
constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
// Only operations that read are listed; a name such as "write_file" has no entry and would be
// denied.
constexpr std::string_view kFs[] = {"exists", "read_dir", "read_file", "stat"};
constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenu[] = {"append",
                                      "create_default",
                                      "get",
                                      "insert",
                                      "is_checked",
                                      "is_enabled",
                                      "items",
                                      "new",
                                      "popup",
                                      "prepend",
                                      "remove",
                                      "remove_at",
                                      "set_accelerator",
                                      "set_as_app_menu",
                                      "set_as_help_menu_for_nsapp",
                                      "set_as_window_menu",
                                      "set_as_windows_menu_for_nsapp",
                                      "set_checked",
                                      "set_enabled",
                                      "set_icon",
                                      "set_text",
                                      "text"};
constexpr std::string_view kPath[] = {"basename", "dirname",   "extname", "is_absolute",
                                      "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kProcess[] = {"restart"};
constexpr std::string_view kResources[] = {"close"};
constexpr std::string_view kOpener[] = {"open"};
constexpr std::string_view kTray[] = {"get_by_id",
                                      "new",
                                      "remove_by_id",
                                      "set_icon",
                                      "set_icon_as_template",
                                      "set_icon_with_as_template",
                                      "set_menu",
                                      "set_show_menu_on_left_click",
                                      "set_temp_dir_path",
                                      "set_title",
                                      "set_tooltip",
                                      "set_visible"};
// "cancel" stops a running download_and_install.
constexpr std::string_view kUpdater[] = {"cancel", "check", "download", "download_and_install", "install"};
constexpr std::string_view kWebview[] = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                         "webview_size"};
constexpr std::string_view kWindow[] = {"activity_name",
                                        "available_monitors",
                                        "close",
                                        "current_monitor",
                                        "cursor_position",
                                        "destroy",
                                        "get_all_windows",
                                        "inner_position",
                                        "inner_size",
                                        "internal_toggle_maximize",
                                        "is_always_on_top",
                                        "is_closable",
                                        "is_decorated",
                                        "is_enabled",
                                        "is_focused",
                                        "is_fullscreen",
                                        "is_maximizable",
                                        "is_maximized",
                                        "is_minimizable",
                                        "is_minimized",
                                        "is_resizable",
                                        "is_visible",
                                        "monitor_from_point",
                                        "outer_position",
                                        "outer_size",
                                        "primary_monitor",
                                        "scale_factor",
                                        "scene_identifier",
                                        "theme",
                                        "title"};

// The string here is what allows() compares with the service name; the array's identifier plays no
// part. The order of the rows does not change an answer, since any matching entry is enough.
constexpr ServiceGrant kGrants[] = {
    {"app", kApp},       {"dialog", kDialog},   {"event", kEvent},   {"fs", kFs},
    {"image", kImage},   {"menu", kMenu},       {"path", kPath},     {"process", kProcess},
    {"resources", kResources}, {"opener", kOpener}, {"tray", kTray}, {"updater", kUpdater},
    {"webview", kWebview}, {"window", kWindow},
};

// True when one pattern fits the label. An empty list fits no window, and "*" counts only as the
// whole pattern: "ma*" would match just a window labelled "ma*".
bool matches(std::span<const std::string_view> patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](std::string_view p) { return p == "*" || p == label; });
}

}  // namespace

// Denies by default: with nothing granted the search finds no entry and the answer is false.
bool PermissionSet::allows(std::string_view service, std::string_view operation, std::string_view window,
                           CallOrigin origin) const {
  return std::any_of(granted.begin(), granted.end(), [&](const Permission& p) {
    // All four conditions must hold within the same entry. "dialog.save" for "main" from a Local
    // origin passes, while the same call with a Remote origin fails, because no entry built below
    // carries that origin.
    return p.service == service && p.operation == operation && p.origin == origin &&
           matches(p.windows, window);
  });
}

// The returned entries hold views of string literals, so the set can be copied or kept for as long
// as needed.
PermissionSet main_window_permissions() {
  PermissionSet set;
  for (const auto& grant : kGrants) {
    // One entry for each operation: {"dialog", kDialog} gives dialog.open and dialog.save, both
    // for the label "main". The empty braces are the list of web-view labels.
    for (std::string_view operation : grant.operations)
      set.granted.push_back(Permission{grant.service, operation, {"main"}, {}, CallOrigin::Local});
  }
  return set;
}

}  // namespace quira::app::shell
