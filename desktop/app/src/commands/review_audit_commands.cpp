// Review-package and audit-log commands: decode, call the audit or review
// module, encode.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "audit/audit_log.h"
#include "commands/registry.h"

namespace quira::app::commands {

void bind_review_audit_commands(ipc::CommandTable& t) {
  t.bind("get_audit_log", [](ipc::Args& a) {
    const auto limit = a.get<std::optional<std::uint64_t>>("limit");
    ipc::Json entries = ipc::Json::array();
    for (const audit::AuditEntry& entry : audit::get_audit_log(limit.value_or(audit::kDefaultLimit)))
      entries.push_back(audit::entry_json(entry));
    return ipc::ok_json(entries);
  });
  t.bind("export_audit_log_csv", [](ipc::Args& a) {
    return ipc::ok(static_cast<std::uint64_t>(audit::export_audit_csv(a.get<std::string>("path"))));
  });
}

}  // namespace quira::app::commands
