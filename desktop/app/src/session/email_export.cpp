#include "session/email_export.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <string_view>

#include "cloud/url_coding.h"
#include "markup/redaction_marks.h"
#include "pages/flatten.h"
#include "platform/file_write.h"
#include "platform/mail.h"
#include "platform/url_opener.h"
#include "session/command_error.h"
#include "session/edit.h"
#include "session/exporting.h"
#include "session/guarded.h"
#include "session/saving.h"
#include "strings/ascii_space.h"

namespace quira::app {
namespace {

constexpr const char* kDefaultSubject = "Signed PDF document";
constexpr const char* kDefaultBody = "Please find the signed PDF attached.";

// The address goes to xdg-email's command line and a draft's To header:
// one address, which no program can take for an option and which can add
// no header.
bool is_one_address(std::string_view address) {
  if (address.find('@') == std::string_view::npos || address.front() == '-') return false;
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == ',' || c == ';') return false;
  }
  return true;
}

// None when there is no recipient; fails before anything is written when
// the recipient is no address.
std::optional<std::string> recipient_of(const std::optional<std::string>& email) {
  if (!email) return std::nullopt;
  std::string recipient(trim_ascii_space(*email));
  if (recipient.empty()) return std::nullopt;
  if (!is_one_address(recipient)) fail("Invalid email address: " + recipient);
  return recipient;
}

// Pending redactions or flattening change the open document, as one edit
// (flattening needs the modification permission); otherwise the document
// is only read.
void write_copy(AppState& state, const EmailExportRequest& request, bool redactions_pending) {
  if (!request.flatten && !redactions_pending) {
    export_open_document(state, request.save_path, [](const Document& doc) { return doc.to_bytes(); });
    return;
  }
  const Permission needed = request.flatten ? Permission::Modify : Permission::None;
  edit_transaction(state, needed, [&](Document& doc) {
    if (request.flatten) flatten::flatten_document(doc);
    apply_pending_redactions_before_export(doc);
    write_file_replacing(request.save_path, doc.to_bytes());
  });
}

}  // namespace

ipc::Json to_json(const EmailExportResult& result) {
  ipc::Json out = ipc::Json::object();
  out["path"] = result.path;
  out["attachment_added"] = result.attachment_added;
  out["message"] = result.message;
  return out;
}

std::string mailto_url(const std::string& recipient, const std::string& subject, const std::string& body) {
  return "mailto:" + cloud_oauth::url_encode(recipient) + "?subject=" + cloud_oauth::url_encode(subject) +
         "&body=" + cloud_oauth::url_encode(body);
}

EmailExportResult export_for_email(AppState& state, const EmailExportRequest& request) {
  std::optional<std::uint64_t> pending;
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) pending = redaction::pending_redaction_total(**doc);
  }
  if (!pending) fail(kNoDocumentOpen);
  const std::optional<std::string> recipient = recipient_of(request.email);
  write_copy(state, request, *pending > 0);
  // The file is written whatever the file manager does.
  mail::reveal(request.save_path);
  if (!recipient) return {request.save_path, false, "PDF saved to " + request.save_path};

  const mail::MailMessage message{*recipient, request.subject.value_or(kDefaultSubject),
                                  request.body.value_or(kDefaultBody), request.save_path};
  const bool attached = mail::compose(message) || mail::open_draft(message);
  if (!attached) {
    try {
      platform::open_url(mailto_url(message.recipient, message.subject, message.body));
    } catch (const std::exception& e) {
      fail(std::string("Failed to open email client: ") + e.what());
    }
  }
  audit_action(state, "sign_and_send",
               {{"recipient", *recipient}, {"attachment_added", attached}, {"path", request.save_path}});
  if (attached) return {request.save_path, true, "Email opened with the PDF attached."};
  return {request.save_path, false,
          "Email opened \u2014 attach the PDF from the folder that was revealed:\n" + request.save_path};
}

}  // namespace quira::app
