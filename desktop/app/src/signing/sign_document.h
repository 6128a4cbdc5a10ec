// Signing the open document: checks the signer's certificate (usable, not
// expired to the minute), names the signer, prepares a copy of the document
// and has the engine hash, build the CMS through the signer and fill the
// placeholder. The open document is only read; the caller installs the
// returned bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "pdf/document.h"
#include "sign/external_signer.h"
#include "sign/prepared_signature.h"
#include "sign/signature_info.h"
#include "sign/timestamp.h"

namespace quira::app::signing {

// The moment of signing: seconds since 1970 (UTC) and the local offset
// from UTC in minutes. Injectable so that expiry and dates can be tested.
struct SigningClock {
  std::function<std::int64_t()> unix_seconds;
  std::function<std::int32_t()> utc_offset_minutes;
};

// The system clock (a time before 1970 counts as 0) and the local time
// zone's offset now, tm_gmtoff / 60 truncated.
SigningClock system_clock();

// The signed file's bytes. Throws CommandError with "Signing certificate is
// not usable: {}", "The certificate '{}' expired on {}", the preparation's
// own message, or "Signing failed: {}". With a transport the CMS carries a
// time-stamp token over the signature value; no command passes one.
Bytes sign_document(const Document& doc, const std::string& name, const std::string& reason,
                    const std::string& location, std::span<const signatures::SignaturePlacement> placements,
                    cms::ExternalSigner& signer, const SigningClock& clock = system_clock(),
                    const cms::TimestampTransport* transport = nullptr);
// The same file left in its pieces: a signature appended as an update keeps
// the opened file's bytes as the shared head, so a large file is neither
// copied nor held twice; writing the head and then the bytes gives the file.
signatures::PreparedSignature sign_document_in_pieces(
    const Document& doc, const std::string& name, const std::string& reason, const std::string& location,
    std::span<const signatures::SignaturePlacement> placements, cms::ExternalSigner& signer,
    const SigningClock& clock = system_clock(), const cms::TimestampTransport* transport = nullptr);

}  // namespace quira::app::signing
