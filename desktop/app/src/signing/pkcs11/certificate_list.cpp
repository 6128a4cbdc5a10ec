/*
 * Builds the picker's records by walking the occupied slots of one module. list_certificates loads
 * the module and hands its slots one by one to list_slot, which opens a session, logs in if a PIN
 * was given, and appends to the shared result and the shared list of PIN errors. The warning is
 * chosen last, because it depends on what all the slots yielded.
 */
#include "signing/pkcs11/certificate_list.h"

#include <pkcs11.h>

#include <algorithm>

#include <fmt/format.h>

#include "pdf/error.h"
#include "pdf/text_string.h"
#include "sign/certificate_summary.h"
#include "signing/pkcs11/token.h"

namespace quira::app::signing::pkcs11 {

namespace {

// PKCS#11 text fields have a fixed width and are padded with blanks, not ended by a null, so the
// size must be passed in. "AB   " becomes "AB", and an all-blank field becomes empty.
std::string padded_text(const unsigned char* text, std::size_t size) {
  std::string value(reinterpret_cast<const char*>(text), size);
  const auto end = value.find_last_not_of(' ');
  value.erase(end == std::string::npos ? 0 : end + 1);
  const auto begin = value.find_first_not_of(' ');
  return utf8_lossy(begin == std::string::npos ? "" : value.substr(begin));
}

std::string pin_error(const std::string& label, unsigned long rv) {
  if (rv == CKR_PIN_INCORRECT) return label + ": incorrect PIN";
  if (rv == CKR_PIN_LOCKED) return label + ": PIN locked";
  return label + ": " + rv_text("C_Login", rv);
}

void list_slot(const std::shared_ptr<Module>& module, unsigned long slot, const std::optional<std::string>& pin,
               CertificateListResult& result, std::vector<std::string>& pin_errors) {
  CK_TOKEN_INFO info{};
  if (module->functions()->C_GetTokenInfo(slot, &info) != CKR_OK) return;
  if ((info.flags & CKF_TOKEN_INITIALIZED) == 0) return;
  std::string label = padded_text(info.label, sizeof info.label);
  if (label.empty()) label = "Token";
  // The reader is recorded before the session is opened, so a token that refuses a session is
  // still named.
  result.readers.push_back(fmt::format("{} ({} {})", label, padded_text(info.manufacturerID, sizeof info.manufacturerID),
                                       padded_text(info.model, sizeof info.model)));
  unsigned long rv = 0;
  const std::unique_ptr<Session> session = open_session(module, slot, &rv);
  if (!session) return;
  // A refused PIN does not end the listing: what the token shows without a login is still read
  // below.
  if (pin) {
    const unsigned long login = session->login(*pin);
    if (login != CKR_OK) pin_errors.push_back(pin_error(label, login));
  }
  const std::vector<ObjectHandle> certificates = session->find(CKO_CERTIFICATE, nullptr).value_or(std::vector<ObjectHandle>{});
  std::vector<Bytes> key_ids;
  const std::vector<ObjectHandle> keys = session->find(CKO_PRIVATE_KEY, nullptr).value_or(std::vector<ObjectHandle>{});
  for (ObjectHandle key : keys)
    if (auto id = session->attribute(key, CKA_ID)) key_ids.push_back(std::move(*id));

  for (ObjectHandle handle : certificates) {
    const auto value = session->attribute(handle, CKA_VALUE);
    if (!value) continue;
    const Bytes id = session->attribute(handle, CKA_ID).value_or(Bytes{});
    cms::CertificateSummary summary;
    try {
      summary = cms::CertificateSummary::parse(*value);
    } catch (const PdfError&) {
      continue;
    }
    const bool has_key = std::find(key_ids.begin(), key_ids.end(), id) != key_ids.end();
    const bool self_signed = summary.subject == summary.issuer;
    // A certificate with a matching key is shown in any case. Without a PIN, other end-entity
    // certificates and self-signed CAs are shown too; with one, end-entity certificates appear
    // only if no private key was found. So with a PIN and one key of id 01, a certificate of id 02
    // is left out.
    const bool shown = has_key || (!summary.is_ca && (!pin || keys.empty())) || (summary.is_ca && !pin && self_signed);
    if (!shown) continue;
    CertificateInfo record = CertificateInfo::from_summary(summary, "pkcs11");
    record.store = label;
    record.token_label = label;
    record.module_path = utf8_lossy(module->path());
    record.slot_id = slot;
    if (!id.empty()) record.key_id = hex(id);
    // Private keys are normally hidden before login, so without a PIN their absence proves nothing
    // and the key is assumed present.
    record.has_private_key = !pin || has_key;
    record.on_token = true;
    record.login_required = (info.flags & CKF_LOGIN_REQUIRED) != 0;
    result.certificates.push_back(std::move(record));
  }
}

}  // namespace

CertificateListResult list_certificates(const std::string& module_path, const std::optional<std::string>& pin,
                                        const PickedPathCheck& picked) {
  const std::shared_ptr<Module> module = load_module(module_path, picked);
  const std::vector<unsigned long> slots = token_slots(*module);
  CertificateListResult result;
  if (slots.empty()) {
    result.warning = "No token detected. Plug in the USB token and make sure its driver is installed.";
    return result;
  }
  std::vector<std::string> pin_errors;
  for (unsigned long slot : slots) list_slot(module, slot, pin, result, pin_errors);
  // PIN errors take precedence over the empty-list texts. Two refusals read "PIN rejected: A:
  // incorrect PIN; B: PIN locked".
  if (!pin_errors.empty())
    result.warning = fmt::format("PIN rejected: {}", fmt::join(pin_errors, "; "));
  else if (result.certificates.empty())
    result.warning = pin ? "Token found but it holds no signing certificate."
                         : "Token found but it exposes no certificates without a PIN. Enter the token PIN and refresh.";
  return result;
}

}  // namespace quira::app::signing::pkcs11
