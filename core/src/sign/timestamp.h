// RFC 3161 time stamps for signatures: the request, the transport seam
// through which the CMS builder reaches an authority, and the reader of
// the authority's response and token (form and imprint only; a verifier
// checks the token's own signature).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pdf/object.h"
#include "sign/ber.h"
#include "sign/utc_date_time.h"

namespace quira::cms {

// Responses past this size are refused unread.
inline constexpr std::size_t kMaxTimestampResponseBytes = 4 * 1024 * 1024;
// Nesting of constructed OCTET STRINGs followed in a token's eContent.
inline constexpr unsigned kMaxOctetStringDepth = 16;

struct TimestampRequest {
  std::optional<std::uint64_t> nonce;
  Bytes message_imprint;  // SHA-256
  bool cert_req = true;

  Bytes encode_der() const;
};

// Takes the request DER, returns the authority's response bytes or throws
// PdfError. Borrowed by the builder for one exchange.
using TimestampTransport = std::function<Bytes(ByteView request)>;

struct TimestampToken {
  Bytes token_der;  // the TimeStampToken as found
  Bytes message_imprint;
  std::string serial;  // upper-case hex of the serialNumber content
  UtcDateTime gen_time;
};

// A TimeStampResp, or a bare TimeStampToken. With an expected imprint,
// the token's must equal it. Throws PdfError::Other "RFC 3161: ...".
TimestampToken parse_timestamp_response(ByteView response, std::optional<ByteView> expected_imprint);
TimestampToken parse_timestamp_token(ByteView token, std::optional<ByteView> expected_imprint);
// The octets of a primitive or constructed (BER) OCTET STRING.
std::optional<Bytes> read_octet_bytes_inner(std::uint8_t tag, ByteView content, unsigned depth);

}  // namespace quira::cms
