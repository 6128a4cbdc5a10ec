/*
 * Turns the document's digital signatures and the session's image signatures into JSON objects
 * with the same keys, so that one list can hold both. Digital entries are checked against the
 * file's source bytes, while image entries are filled from their session records. The document and
 * the image records have separate locks: where both are held, the document's is taken first, and
 * code added here must keep that order to avoid a deadlock.
 */
#include "session/signature_listing.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pdf/source_file.h"
#include "session/command_error.h"
#include "sign/signature_list.h"
#include "sign/signature_verify.h"

namespace quira::app::signature_listing {

namespace {

ipc::Json certificate_json(const signatures::CertificateInfo& c) {
  ipc::Json out = ipc::Json::object();
  out["common_name"] = c.common_name;
  out["organization"] = c.organization;
  out["organizational_unit"] = c.organizational_unit;
  out["country"] = c.country;
  out["state"] = c.state;
  out["locality"] = c.locality;
  out["email"] = c.email;
  out["serial_number"] = c.serial_number;
  out["issuer_cn"] = c.issuer_cn;
  out["issuer_org"] = c.issuer_org;
  return out;
}

// The signer named by an unverified blob is only a claim: `verified` says
// whether the file's bytes as opened are what that certificate's key signed.
ipc::Json digital_json(const signatures::SignatureField& s, ByteView file) {
  ipc::Json out = ipc::Json::object();
  out["name"] = s.name;
  out["reason"] = s.reason;
  out["location"] = s.location;
  out["sub_filter"] = s.sub_filter;
  out["has_contents"] = !s.contents.empty();
  out["signing_time"] = s.signing_time;
  out["contact_info"] = s.contact_info;
  out["cert_info"] = s.cert_info ? certificate_json(*s.cert_info) : ipc::Json(nullptr);
  // Without source bytes there is nothing to check against, so the result is false and the
  // verifier is not called.
  out["verified"] = !file.empty() && signatures::verify_signature(file, s);
  return out;
}

ipc::Json visual_json(const VisualSignatureRecord& r) {
  std::vector<std::string> pages;
  // Stored indices count from 0 and the text counts from 1: indices 0 and 2 read "page(s) 1, 3".
  for (std::uint64_t index : r.page_indices) pages.push_back(std::to_string(index + 1));
  ipc::Json out = ipc::Json::object();
  out["name"] = "Visual: " + r.signer_name;
  out["reason"] = fmt::format("Image signature on page(s) {}", fmt::join(pages, ", "));
  out["location"] = r.time;
  out["sub_filter"] = "Visual Stamp";
  out["has_contents"] = true;
  out["signing_time"] = r.time;
  out["contact_info"] = "";
  out["cert_info"] = nullptr;
  // An image carries no cryptographic signature, so there is nothing to verify.
  out["verified"] = false;
  return out;
}

}  // namespace

ipc::Json get_signatures(AppState& state) {
  ipc::Json list = ipc::Json::array();
  {
    auto doc = lock_or_recover(*state.doc);
    if (!doc->has_value()) fail(kNoDocumentOpen);
    const Document& d = **doc;
    // The check needs the source bytes, because a signature covers exact bytes that serialising
    // again could change. The view owns nothing and relies on the document staying locked through
    // the loop.
    const ByteView file = d.source ? ByteView(*d.source->bytes) : ByteView();
    for (const signatures::SignatureField& s : signatures::get_signatures(d)) list.push_back(digital_json(s, file));
    auto visual = lock_or_recover(*state.visual_signatures);
    for (const VisualSignatureRecord& r : *visual) list.push_back(visual_json(r));
  }
  return list;
}

bool has_signatures(AppState& state) {
  auto doc = lock_or_recover(*state.doc);
  if (!doc->has_value()) fail(kNoDocumentOpen);
  return signatures::has_signatures(**doc);
}

bool has_any_signatures(AppState& state) {
  // This lock is released at the end of the statement, before the document's is taken, so the two
  // are never held in the opposite order to get_signatures.
  const bool visual = !lock_or_recover(*state.visual_signatures)->empty();
  auto doc = lock_or_recover(*state.doc);
  // Image records alone are not enough: without an open document the call fails even when some
  // exist.
  if (!doc->has_value()) fail(kNoDocumentOpen);
  return signatures::has_signatures(**doc) || visual;
}

}  // namespace quira::app::signature_listing
