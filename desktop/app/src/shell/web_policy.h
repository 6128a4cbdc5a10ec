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
