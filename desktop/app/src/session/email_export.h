// The last step of signing and sending: the open document written to a
// file the user chose (pending redactions applied and, on request,
// annotations and form fields flattened, as one undoable edit), the file
// shown in the file manager, and a mail message prepared for a recipient,
// with the file attached where the mail program allows it (platform/mail),
// else as a mailto: link. The mail programs themselves are the platform's.
#pragma once

#include <optional>
#include <string>

#include "ipc/json_fwd.h"
#include "session/app_state.h"

namespace quira::app {

struct EmailExportRequest {
  std::string save_path;
  bool flatten = false;
  std::optional<std::string> email;
  std::optional<std::string> subject;  // none gives the default
  std::optional<std::string> body;     // none gives the default
};

struct EmailExportResult {
  std::string path;
  bool attachment_added = false;
  std::string message;
  friend bool operator==(const EmailExportResult&, const EmailExportResult&) = default;
};

// {path, attachment_added, message} in that order.
ipc::Json to_json(const EmailExportResult& result);

// "mailto:{}?subject={}&body={}", each part percent-encoded (a blank as %20).
std::string mailto_url(const std::string& recipient, const std::string& subject, const std::string& body);

// Fails with "No document open", "Invalid email address: {}" (before
// anything is written), the permission, flattening, redaction, engine or
// write error (the document restored), or "Failed to open email client: {}"
// (the file written). A recipient gets the audit entry "sign_and_send".
EmailExportResult export_for_email(AppState& state, const EmailExportRequest& request);

}  // namespace quira::app
