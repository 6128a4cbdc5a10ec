/*
 * Passes action, document and details on unchanged to the audit module's function of the same
 * name.
 */
#include "session/neighbours.h"

#include "audit/audit_log.h"

namespace quira::app::neighbours {

void append_audit(std::string_view action, const std::optional<std::string>& document,
                  const ipc::Json& details) {
  audit::append_audit(action, document, details);
}

}  // namespace quira::app::neighbours
