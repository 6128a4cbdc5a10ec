// Who signed, for display: the signer certificate's names and serial read
// from a signature's PKCS#7 / CMS blob with the signature code's BER
// reader. Tolerant and unverified: anything it cannot follow gives no
// details rather than an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/object.h"

namespace quira::signatures {

// One read element, pointing into the input.
struct DerTlv {
  std::uint8_t tag = 0;
  ByteView content;  // without end-of-contents octets
  ByteView raw;      // tag through content (and end-of-contents)
  std::size_t header_len = 0;
};

struct CertificateInfo {
  std::string common_name;
  std::string organization;
  std::string organizational_unit;
  std::string country;
  std::string state;
  std::string locality;
  std::string email;
  std::string serial_number;
  std::string issuer_cn;
  std::string issuer_org;
  friend bool operator==(const CertificateInfo&, const CertificateInfo&) = default;
};

std::optional<DerTlv> parse_der_tlv_depth(ByteView bytes, unsigned depth);
std::vector<DerTlv> der_children(ByteView content);
// The seven subject fields of a Name's content; a later value of a type
// replaces an earlier one.
CertificateInfo parse_x509_name(ByteView name_content);
// The signer certificate's details (the one the first SignerInfo names by
// issuer and serial, else the first certificate); trailing bytes ignored.
std::optional<CertificateInfo> parse_pkcs7_certificate_info(ByteView blob);

}  // namespace quira::signatures
