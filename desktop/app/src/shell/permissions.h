// The platform-service operations granted to the window "main": a fixed table
// built into the program, checked by the bridge before any shell facility
// runs. The application's own commands are not subject to it.
#pragma once

#include <string_view>
#include <vector>

namespace quira::app::shell {

enum class CallOrigin { Local, Remote };

struct Permission {
  std::string_view service;
  std::string_view operation;
  std::vector<std::string_view> windows;   // window-label patterns
  std::vector<std::string_view> webviews;  // web-view label patterns (none here)
  CallOrigin origin = CallOrigin::Local;
};

struct PermissionSet {
  std::vector<Permission> granted;

  // True when `service.operation` is granted to the window for a call from
  // that origin. Patterns are exact labels or "*".
  bool allows(std::string_view service, std::string_view operation, std::string_view window,
              CallOrigin origin) const;
};

// The 106 entries granted to "main".
PermissionSet main_window_permissions();

}  // namespace quira::app::shell
