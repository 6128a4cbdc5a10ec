/*
 * Turns a document and an external signer into a signed file without changing the document. The
 * clock and the certificate come first, so an unusable or expired certificate stops the work
 * before the document is copied. The copy is then prepared with the visible placements and the
 * signature details, and the prepared result is signed in place. Engine errors are caught at each
 * stage and passed to fail with that stage's wording.
 */
#include "signing/sign_document.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "pdf/error.h"
#include "session/command_error.h"
#include "sign/certificate_summary.h"
#include "sign/signature_field.h"
#include "sign/signature_stamp.h"

namespace quira::app::signing {

namespace {

bool has_visible_character(const std::string& text) { return !signatures::split_words(text).empty(); }

cms::CertificateSummary usable_certificate(const cms::ExternalSigner& signer) {
  try {
    return cms::CertificateSummary::parse(signer.certificate_der());
  } catch (const PdfError& e) {
    fail(fmt::format("Signing certificate is not usable: {}", e.message()));
  }
}

}  // namespace

SigningClock system_clock() {
  return {[] {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
            return seconds < 0 ? 0 : seconds;
          },
          [] {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            if (!::localtime_r(&now, &local)) return std::int32_t{0};
            // The division truncates toward zero: 19,800 seconds give 330 minutes, and -12,600
            // give -210.
            return static_cast<std::int32_t>(local.tm_gmtoff / 60);
          }};
}

Bytes sign_document(const Document& doc, const std::string& name, const std::string& reason,
                    const std::string& location, std::span<const signatures::SignaturePlacement> placements,
                    cms::ExternalSigner& signer, const SigningClock& clock,
                    const cms::TimestampTransport* transport) {
  // Joins the pieces into one buffer, so this form needs memory for the whole file; the other form
  // avoids that.
  return sign_document_in_pieces(doc, name, reason, location, placements, signer, clock, transport).joined();
}

signatures::PreparedSignature sign_document_in_pieces(
    const Document& doc, const std::string& name, const std::string& reason, const std::string& location,
    std::span<const signatures::SignaturePlacement> placements, cms::ExternalSigner& signer,
    const SigningClock& clock, const cms::TimestampTransport* transport) {
  // The time is read once, so the expiry check, the signing time in the document and the time
  // given to sign_in_place agree.
  const cms::UtcDateTime now = cms::UtcDateTime::from_unix_seconds(clock.unix_seconds());
  const cms::CertificateSummary certificate = usable_certificate(signer);
  // A certificate without an end date skips this check.
  if (certificate.not_after && cms::before_to_the_minute(*certificate.not_after, now))
    fail(fmt::format("The certificate '{}' expired on {}", certificate.display_name,
                     certificate.not_after->to_iso8601()));

  // A name with no visible character, such as blanks only, falls back to the certificate's display
  // name.
  signatures::SignatureInfo info = signatures::SignatureInfo(has_visible_character(name) ? name : certificate.display_name)
                                       .with_reason(reason)
                                       .with_location(location);
  info.signing_time = now;
  info = std::move(info).with_utc_offset_minutes(clock.utc_offset_minutes());

  Document copy = doc;
  signatures::PreparedSignature prepared;
  try {
    prepared = signatures::prepare_signature_visual_multi(copy, info, placements);
  } catch (const PdfError& e) {
    fail(e.message());
  }
  try {
    prepared.sign_in_place(signer, now, transport);
    return prepared;
  } catch (const PdfError& e) {
    fail(fmt::format("Signing failed: {}", e.message()));
  }
}

}  // namespace quira::app::signing
