#include "session/neighbours.h"

#include <fmt/format.h>

#include "audit/audit_log.h"

namespace quira::app::neighbours {

std::uint64_t pending_redaction_total(const Document& doc) {
  std::uint64_t total = 0;
  for (const ObjectId page : doc.collect_page_refs()) {
    const PdfObject* annots = doc.resolve_id(page).get("Annots");
    const auto* list = annots != nullptr ? doc.resolve(*annots).array_if() : nullptr;
    if (list == nullptr) continue;
    for (const PdfObject& entry : *list) {
      const PdfObject* subtype = doc.resolve(entry).get("Subtype");
      if (subtype != nullptr && doc.resolve(*subtype).is_name("Redact")) ++total;
    }
  }
  return total;
}

std::uint64_t apply_all_redactions(Document& doc) {
  if (pending_redaction_total(doc) == 0) return 0;
  throw PdfError::other("redactions cannot be applied by this build");
}

void append_audit(std::string_view action, const std::optional<std::string>& document,
                  const ipc::Json& details) {
  audit::append_audit(action, document, details);
}

CloudUploadResult upload_pdf(const CloudSource& origin, const std::string&) {
  throw CloudUploadError(fmt::format("Unknown cloud provider: {}", origin.provider));
}

std::string cloud_label(const CloudSource& origin) {
  if (origin.provider == "google") return "Google Drive: " + origin.file_name;
  if (origin.provider == "onedrive") return "OneDrive: " + origin.file_name;
  return fmt::format("{}: {}", origin.provider, origin.file_name);
}

}  // namespace quira::app::neighbours
