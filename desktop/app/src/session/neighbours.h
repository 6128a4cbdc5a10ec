// The session's narrow interfaces to subsystems that are built elsewhere:
// the audit log. Each gives the least behaviour its callers
// rely on until the subsystem behind it takes over.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ipc/json_fwd.h"
#include "pdf/document.h"
#include "session/app_state.h"

namespace quira::app::neighbours {

// Appends one entry to the audit log; a failure to record never fails the
// action that is recorded.
void append_audit(std::string_view action, const std::optional<std::string>& document,
                  const ipc::Json& details);

}  // namespace quira::app::neighbours
