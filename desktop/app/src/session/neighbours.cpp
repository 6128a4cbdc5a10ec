#include "session/neighbours.h"

#include <fmt/format.h>

#include "audit/audit_log.h"

namespace quira::app::neighbours {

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
