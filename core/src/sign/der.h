// The DER writer of the signature code: tag-length-value records, sorted
// SET OF, unsigned INTEGERs, algorithm identifiers, CMS attributes, and the
// object identifiers the signatures carry. Reading is ber.h's business.
#pragma once

#include <string>
#include <vector>

#include "pdf/object.h"

namespace quira::cms {

// Content octets of the object identifiers written (what follows 06 and the length).
namespace oid {
inline constexpr std::uint8_t kData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
inline constexpr std::uint8_t kSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
inline constexpr std::uint8_t kContentType[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};
inline constexpr std::uint8_t kMessageDigest[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
inline constexpr std::uint8_t kSigningTime[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
inline constexpr std::uint8_t kSigningCertificateV2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                                         0x01, 0x09, 0x10, 0x02, 0x2F};
inline constexpr std::uint8_t kTimeStampToken[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                                                   0x01, 0x09, 0x10, 0x02, 0x0E};
inline constexpr std::uint8_t kSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
inline constexpr std::uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
inline constexpr std::uint8_t kEcdsaWithSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
}  // namespace oid

// One identifier byte, the definite length in its shortest form, the content.
Bytes der_tlv(std::uint8_t tag, ByteView content);
// Sorted ascending as unsigned byte strings (a prefix first), stably, under tag 0x31.
Bytes der_set_of(std::vector<Bytes> elements);
// An INTEGER from an unsigned big-endian magnitude.
Bytes der_uint(ByteView magnitude);
// AlgorithmIdentifier without parameters, and with a NULL parameter.
Bytes alg_id(ByteView oid);
Bytes alg_id_null(ByteView oid);
// A CMS Attribute holding one value.
Bytes attribute(ByteView oid, ByteView value);

// DER SEQUENCE { r, s } from the raw r||s form some tokens return.
Bytes ecdsa_raw_to_der(ByteView raw);
// The DigestInfo that RSA PKCS#1 v1.5 signs.
Bytes sha256_digest_info(ByteView digest);
// Two upper-case hexadecimal digits per byte.
std::string hex_upper(ByteView bytes);

// Concatenation, for building contents from pieces.
Bytes concat(std::initializer_list<ByteView> parts);

}  // namespace quira::cms
