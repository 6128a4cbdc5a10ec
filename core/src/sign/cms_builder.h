// The detached CMS SignedData (RFC 5652) of a PDF signature, built with our
// DER writer from the digest of the signed byte ranges and a signer: signed
// attributes (content type, digest, ESS signing certificate v2, signing
// time), one SignerInfo, the certificates as a sorted SET OF.
#pragma once

#include <optional>

#include "pdf/object.h"
#include "sign/external_signer.h"
#include "sign/timestamp.h"
#include "sign/utc_date_time.h"

namespace quira::cms {

// The largest CMS the /Contents placeholder holds.
inline constexpr std::size_t kMaxCmsBytes = 16384;

// The DER of the ContentInfo. The signer is asked for its certificate, then
// for one signature, then (with a transport) the time-stamp authority for a
// token over the signature value, then the signer for its chain. Fails with "CMS message digest
// must be a SHA-256 value" before asking anything when the digest is not 32
// bytes, with "Signer returned an empty signature", or with the signer's,
// the certificate parser's, the transport's or the token reader's error.
Bytes build_detached_signature_internal(ExternalSigner& signer, ByteView digest,
                                        const std::optional<UtcDateTime>& signing_time,
                                        const TimestampTransport* transport = nullptr);

}  // namespace quira::cms
