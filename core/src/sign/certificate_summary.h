// What the signature code needs of an X.509 certificate, read with our own
// BER reader: names as display text, serial, thumbprints, validity, the
// public-key kind, the signing and CA flags, and the exact encodings of
// issuer and serial for the CMS signer identifier. Nothing is verified.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pdf/object.h"
#include "sign/utc_date_time.h"

namespace quira::cms {

enum class KeyAlgorithm { Rsa, EcdsaP256, EcdsaP384, EcdsaP521, EcdsaOther };

// "RSA", "ECDSA P-256", "ECDSA P-384", "ECDSA P-521", "ECDSA".
std::string_view key_algorithm_text(KeyAlgorithm algorithm);

struct CertificateSummary {
  std::string subject;
  std::string issuer;
  std::string display_name;
  std::string serial;  // upper-case hex of the content octets as stored
  Bytes serial_der;
  Bytes issuer_der;
  std::string sha1_thumbprint;
  std::string sha256_thumbprint;
  std::optional<UtcDateTime> not_before;
  std::optional<UtcDateTime> not_after;
  KeyAlgorithm key_algorithm = KeyAlgorithm::Rsa;
  bool can_sign = true;
  bool is_ca = false;

  // Throws PdfError::Other "Malformed X.509 certificate" or "Certificate
  // uses an unsupported public-key algorithm".
  static CertificateSummary parse(ByteView der);
};

struct RenderedName {
  std::string text;          // label=value parts joined by ", ", in certificate order
  std::string display_name;  // the last CN, else the first non-empty value
};
RenderedName render_name(ByteView name_content);
// BMPString as UTF-16BE; every other string type as UTF-8, lossy.
std::string decode_string(std::uint8_t tag, ByteView content);

}  // namespace quira::cms
