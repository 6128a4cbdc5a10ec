// Listing the signature dictionaries of a document (/Type /Sig objects, in
// object-id order) with what they declare and their signer's details, for
// display. Nothing here verifies a signature.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/document.h"
#include "sign/pkcs7_info.h"

namespace quira::signatures {

struct SignatureField {
  std::string name;
  std::string reason;
  std::string location;
  std::string contact_info;
  std::string sub_filter;
  std::string signing_time;  // /M as written
  Bytes contents;            // the first DER element of /Contents (padding dropped)
  std::optional<std::array<std::int64_t, 4>> byte_range;
  std::optional<CertificateInfo> cert_info;
  ObjectId object_id{};
};

// Never fails; the document is not changed.
std::vector<SignatureField> get_signatures(const Document& doc);
bool has_signatures(const Document& doc);

}  // namespace quira::signatures
