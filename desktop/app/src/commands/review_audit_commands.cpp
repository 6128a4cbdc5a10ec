// Review-package and audit-log commands: decode, call the audit or review
// module, encode.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "audit/audit_log.h"
#include "commands/registry.h"
#include "review/review_session.h"

namespace quira::app::commands {

// Serves two logs of work on a document: the audit log, read as JSON or exported as CSV, and
// review packages, which are exported from the open document and imported into it. An import takes
// its package either from the command's own arguments or from a file, and both ways then meet in
// the same session call.
void bind_review_audit_commands(ipc::CommandTable& t) {
  t.bind("get_audit_log", [](ipc::Args& a) {
    const auto limit = a.get<std::optional<std::uint64_t>>("limit");
    ipc::Json entries = ipc::Json::array();
    // Only a missing limit is replaced by the default; an explicit 0 is passed on as 0.
    for (const audit::AuditEntry& entry : audit::get_audit_log(limit.value_or(audit::kDefaultLimit)))
      entries.push_back(audit::entry_json(entry));
    return ipc::ok_json(entries);
  });
  t.bind("export_review_package", [](ipc::Args& a) {
    return ipc::ok_json(review::package_json(review::export_open_document(*a.state())));
  });
  t.bind("save_review_package", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok(review::save_open_document_package(*state, a.get<std::string>("path")));
  });
  t.bind("import_review_package", [](ipc::Args& a) {
    auto state = a.state();
    // Decoded before the import starts, so an exception from a malformed package leaves the open
    // document as it was.
    const review::ReviewPackage package = review::package_from_json(a.get<ipc::Value>("package"));
    const bool merge = a.get<std::optional<bool>>("merge").value_or(true);
    // Without these two options, an import merges and does not allow a mismatch; the caller has to
    // ask for anything else.
    const bool allow_mismatch = a.get<std::optional<bool>>("allowMismatch").value_or(false);
    return ipc::ok(review::import_into_open_document(*state, package, merge, allow_mismatch));
  });
  t.bind("load_review_package", [](ipc::Args& a) {
    auto state = a.state();
    const review::ReviewPackage package = review::read_package_file(a.get<std::string>("path"));
    const bool merge = a.get<std::optional<bool>>("merge").value_or(true);
    const bool allow_mismatch = a.get<std::optional<bool>>("allowMismatch").value_or(false);
    return ipc::ok(review::import_into_open_document(*state, package, merge, allow_mismatch));
  });
  t.bind("export_audit_log_csv", [](ipc::Args& a) {
    return ipc::ok(static_cast<std::uint64_t>(audit::export_audit_csv(a.get<std::string>("path"))));
  });
}

}  // namespace quira::app::commands
