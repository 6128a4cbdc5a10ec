// What the web view may load and who may call the bridge: the app's own
// scheme and origin, the navigation rule (nothing outside the app's pages),
// the content-security policy sent with every embedded file, and the names
// of the shell's own facilities ("shell:service.operation").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/assets.h"

namespace quira::app::shell {

inline constexpr std::string_view kAppScheme = "velora";
inline constexpr std::string_view kAppOrigin = "velora://app";
inline constexpr std::string_view kAppEntryUri = "velora://app/index.html";

// True for the URIs of the app's own pages and files ("velora://app/...").
bool is_app_uri(std::string_view uri);

// What the web view does with a request to load a page. Once the interface
// shows, nothing loads over it: a reload or a step back would throw its
// unsaved work away. A link the user clicks to a data: address (a generated
// picture's "Download") is saved as a file; everything else is refused and
// reaches the system browser only when the page asks the opener.
enum class NavigationKind { Link, Reload, BackForward, Other };
enum class NavigationVerdict { Load, Download, Refuse };

struct NavigationRequest {
  std::string_view uri;
  NavigationKind kind = NavigationKind::Other;
  bool user_gesture = false;
  // The address the view shows now; empty before the first load.
  std::string_view current_uri;
};

NavigationVerdict navigation_verdict(const NavigationRequest& request);

// No remote code, no eval, no plugins, no frames, no inline script but the
// hashed script files of the store; page images come from the app's own
// scheme, or as data: URLs.
std::string content_security_policy(const AssetStore& store);

struct FacilityName {
  std::string_view service;
  std::string_view operation;
};

// "shell:dialog.open" -> {"dialog", "open"}; nothing for an application
// command name or a malformed facility name.
std::optional<FacilityName> parse_facility_name(std::string_view name);

inline constexpr std::string_view kFacilityPrefix = "shell:";

}  // namespace quira::app::shell
