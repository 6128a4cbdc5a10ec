/*
 * Builds the command table from a single list of groups. The list macro is expanded twice, first
 * to declare one binder per group and then to call the binders in list order on a new table. A
 * group listed without a matching bind function therefore fails at link time.
 */
#include "commands/registry.h"

namespace quira::app::commands {

// One line per command file: X(group) calls bind_group(table).
#define QUIRA_COMMAND_FILES(X) X(document_commands) X(tab_commands) X(service_commands) X(viewing_commands) \
  X(compare_commands) \
  X(metadata_commands) X(page_commands) X(recent_commands) X(security_commands) X(check_commands) \
  X(review_audit_commands) X(conversion_commands) X(export_commands) X(page_file_commands) \
  X(signature_commands) X(cloud_commands) X(text_commands) X(text_edit_commands) X(ocr_commands) \
  X(redaction_commands) X(bookmark_commands) X(annotation_commands) X(form_commands) X(stamp_commands) \
  X(ai_commands)

#define QUIRA_DECLARE_BINDER(group) void bind_##group(ipc::CommandTable& table);
QUIRA_COMMAND_FILES(QUIRA_DECLARE_BINDER)
#undef QUIRA_DECLARE_BINDER

ipc::CommandTable build_table() {
  ipc::CommandTable table;
#define QUIRA_CALL_BINDER(group) bind_##group(table);
  QUIRA_COMMAND_FILES(QUIRA_CALL_BINDER)
#undef QUIRA_CALL_BINDER
  return table;
}

// Built on the first call and shared afterwards; C++ makes this initialisation run once even when
// threads race.
const ipc::CommandTable& table() {
  static const ipc::CommandTable built = build_table();
  return built;
}

#undef QUIRA_COMMAND_FILES

}  // namespace quira::app::commands
