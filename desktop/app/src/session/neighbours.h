// The session's narrow interfaces to subsystems that are built elsewhere:
// the audit log and the cloud upload after a save. Each gives the least behaviour its callers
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

// What an upload answers ("cloud-upload-done" carries it).
struct CloudUploadResult {
  std::string provider;
  std::string file_id;
  std::string file_name;
  std::optional<std::string> remote_modified;
  std::string message;
};

class CloudUploadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Uploads the local file over the cloud file the origin names; blocks until
// done; throws CloudUploadError with the text. No provider is linked yet,
// so every provider is an unknown one.
CloudUploadResult upload_pdf(const CloudSource& origin, const std::string& local_path);
// "Google Drive: {}", "OneDrive: {}", else "{provider}: {}", with the name.
std::string cloud_label(const CloudSource& origin);

}  // namespace quira::app::neighbours
