/*
 * Decides from strings alone, keeping no state: which addresses belong to the app, whether a
 * navigation may go ahead, which policy text goes out and how a facility name splits.
 */
#include "shell/web_policy.h"

namespace quira::app::shell {

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/';
}

namespace {

std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

}  // namespace

NavigationVerdict navigation_verdict(const NavigationRequest& request) {
  if (request.kind == NavigationKind::Link && request.user_gesture && request.uri.starts_with("data:"))
    return NavigationVerdict::Download;
  if (!is_app_uri(request.uri)) return NavigationVerdict::Refuse;
  // The first load, or a failed one tried again, puts the interface up.
  if (!is_app_uri(request.current_uri)) return NavigationVerdict::Load;
  // From "index.html" to "index.html#a" the parts before '#' agree and a fragment is present, so
  // it loads; the same address without a fragment is refused.
  const bool same_page = without_fragment(request.uri) == without_fragment(request.current_uri);
  const bool in_page = same_page && request.uri.find('#') != std::string_view::npos;
  return in_page && request.kind != NavigationKind::Reload ? NavigationVerdict::Load : NavigationVerdict::Refuse;
}

std::string content_security_policy(const AssetStore& store) {
  std::string scripts = "script-src 'self'";
  for (const auto& hash : store.script_hashes) {
    scripts += ' ';
    scripts += hash.source_expression;
  }
  return "default-src 'self'; " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' data: blob:; "
         "font-src 'self' data:; connect-src 'self'; object-src 'none'; frame-src 'none'; "
         "worker-src 'self' blob:; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";
}

std::optional<FacilityName> parse_facility_name(std::string_view name) {
  if (!name.starts_with(kFacilityPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kFacilityPrefix.size());
  auto dot = rest.find('.');
  // Both halves must be non-empty. The first dot splits, so "shell:a.b.c" gives {"a", "b.c"}; the
  // result views the caller's text.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) return std::nullopt;
  return FacilityName{rest.substr(0, dot), rest.substr(dot + 1)};
}

}  // namespace quira::app::shell
